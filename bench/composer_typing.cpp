// Typing into the diff page's inline composer: from each key press, as the
// X server makes it for a keyboard, to the frame that shows its character,
// and the CPU each process spends per key. 200 keys, one every 40 ms, into
// the composer of the real application (its own code, its real engine and
// web view) on a small pull request and on one of 3,000 files; beside them
// the platform's floor measured in the same run: a bare GTK window with one
// web view holding one text area, typed into the same way.
//
// Each window runs in a process of its own, started from this program: the
// application as `--app <clone> <pr>` (in a tree laid out as an install, so
// it finds its resources and engine as the application does), the floor as
// `--floor`. Keys go through a connection of their own to the X server, on
// a thread of their own, so a busy main loop delays the window, never the
// typist. The page marks, for each input, the frame after the one that drew
// it (the frame after a change starts once the change is painted).
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- build/bench/bench_composer_typing [rounds=3]
//
// The review is typed into as a reviewer would comment on it, once its code
// is drawn with its colours: the highlighter's start (its workers, the
// grammar) is a cost of opening the review, not of the keys.
//
// The web process's minor page faults per key follow the area it draws
// again for each key: without a GPU, WebKit paints each update into fresh
// shared memory the size of the damaged bounds.
//
// The last line gives the worst per-key CPU ratio to the floor and the worst
// delay of a character, for a script to read.

#include "BenchEngine.h"
#include "OpenLargeFixture.h"
#include "OpenLargeProcess.h"

#include "app/Veltrix.h"
#include "core/NativeRun.h"
#include "window/PagePush.h"
#include "window/RealInput.h"
#include "window/ReviewWebView.h"
#include "window/WebRenderingPolicy.h"
#include "window/WebViewTestSupport.h"

#include <gtkmm/widget.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

#include <dlfcn.h>
// Last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using nlohmann::json;
using namespace quillet;
using namespace quillet::bench;

namespace {

constexpr int kKeys = 200;
constexpr int kIntervalMs = 40;
constexpr const char* kText = "the quick brown fox jumps over the lazy dog ";

// MARK: in the typed-into process

// Marks, for each input into the focused text area, the start of the frame
// after the one that drew it: [length, wall-clock ms].
constexpr const char* kProbe = R"JS(
const area = document.activeElement;
if (!(area instanceof HTMLTextAreaElement)) return false;
window.__painted = [];
area.addEventListener('input', () => {
  const length = area.value.length;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.__painted.push([length, performance.timeOrigin + performance.now()]);
  }));
});
return true;
)JS";

constexpr const char* kTypedLength = R"JS(
const area = document.activeElement;
const painted = window.__painted ?? [];
return { length: area instanceof HTMLTextAreaElement ? area.value.length : -1,
         painted: painted.length === 0 ? 0 : painted[painted.length - 1][0] };
)JS";

constexpr const char* kPainted = "return window.__painted ?? [];";

// Presses and releases the keys of `text`, one every `intervalMs`, on a
// connection of its own; answers when each was sent (wall-clock ms).
std::vector<double> typeOnOwnConnection(const std::string& text, int intervalMs)
{
    std::vector<double> sent;
    Display* display = XOpenDisplay(nullptr);
    void* library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    using FakeKey = int (*)(Display*, unsigned int, int, unsigned long);
    auto fakeKey = library != nullptr ? reinterpret_cast<FakeKey>(dlsym(library, "XTestFakeKeyEvent")) : nullptr;
    if (display == nullptr || fakeKey == nullptr) {
        throw std::runtime_error("no X display with XTest to type on");
    }
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(intervalMs) * i);
        const KeySym symbol = text[i] == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(text[i]));
        const KeyCode code = XKeysymToKeycode(display, symbol);
        sent.push_back(double(g_get_real_time()) / 1000.0);
        fakeKey(display, code, True, CurrentTime);
        fakeKey(display, code, False, CurrentTime);
        XFlush(display);
    }
    XCloseDisplay(display);
    return sent;
}

// CPU time so far of this process and of each process below it, by name.
std::map<std::string, double> cpuNow()
{
    return cpuByName(getpid());
}

// Minor page faults so far of the web processes below this one.
long webFaultsNow()
{
    long faults = 0;
    for (const int pid : descendantsNamed(getpid(), "WebKitWebProces")) {
        if (const auto process = readStat("/proc/" + std::to_string(pid) + "/stat")) {
            faults += process->minorFaults;
        }
    }
    return faults;
}

// Types kKeys characters into the page's focused text area and answers the
// figures as one JSON object.
json typeInto(WebKitWebView* view)
{
    if (test::callInPage(view, kProbe).value != json(true)) {
        throw std::runtime_error("no text area had the page's focus");
    }
    std::string text;
    while (text.size() < std::size_t(kKeys)) {
        text += kText;
    }
    text.resize(kKeys);
    const auto before = cpuNow();
    const long faultsBefore = webFaultsNow();
    std::atomic<bool> done{false};
    std::vector<double> sent;
    std::string failure;
    std::thread typist([&] {
        try {
            sent = typeOnOwnConnection(text, kIntervalMs);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
        g_main_context_wakeup(nullptr);
    });
    test::runUntil([&] { return done.load(); }, 600);
    typist.join();
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    // Only once every key is out: asking the page meanwhile would cost both
    // processes time the keys are measured by.
    json last;
    test::runUntil(
        [&] {
            last = test::callInPage(view, kTypedLength).value.value_or(json());
            if (last.is_object() && last["painted"] == kKeys) {
                return true;
            }
            g_usleep(100 * 1000);
            return false;
        },
        120);
    const auto after = cpuNow();
    const long faults = webFaultsNow() - faultsBefore;
    const json painted = test::callInPage(view, kPainted).value.value_or(json::array());
    std::vector<double> delays;
    for (int i = 0; i < int(sent.size()); ++i) {
        for (const auto& mark : painted) {
            if (mark[0].get<int>() >= i + 1) {
                delays.push_back(mark[1].get<double>() - sent[std::size_t(i)]);
                break;
            }
        }
    }
    json spent = json::object();
    for (const auto& [name, ms] : after) {
        const auto was = before.find(name);
        const std::string key = name.rfind("WebKitWebProces", 0) == 0 ? "web" : name;
        spent[key] = spent.value(key, 0.0) + ms - (was == before.end() ? 0.0 : was->second);
    }
    const auto self = readStat("/proc/self/stat");
    spent["self name"] = self ? self->name : "";
    return {{"keys", kKeys},
            {"typed", last.value("length", -1)},
            {"delays", delays},
            {"cpu", spent},
            {"webFaults", faults}};
}

void report(const json& result)
{
    std::printf("RESULT %s\n", result.dump().c_str());
    std::fflush(stdout);
}

// Gives the window the X keyboard focus and the web view GTK's.
void focusView(GtkWidget* view)
{
    auto* window = GTK_WINDOW(gtk_widget_get_root(view));
    test::bringToFront(window);
    test::RealInput input;
    if (input.available()) {
        input.focus(window);
    }
    gtk_widget_grab_focus(view);
    test::runUntil([&] { return gtk_widget_has_focus(view) != FALSE; }, 30);
}

int runFloor()
{
    test::ensureGtk();
    applyWindowRenderingPolicy();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    applyWebRenderingPolicy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    gtk_window_set_child(GTK_WINDOW(window), view);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* flag) {
                         *flag = *flag || event == WEBKIT_LOAD_FINISHED;
                     }),
                     &loaded);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body><textarea rows=\"3\" style=\"width: 90%\"></textarea>"
                              "</body></html>",
                              "about:blank");
    gtk_window_present(GTK_WINDOW(window));
    test::runUntil([&] { return loaded; }, 120);
    focusView(view);
    test::callInPage(WEBKIT_WEB_VIEW(view), "document.querySelector('textarea').focus(); return true;");
    report(typeInto(WEBKIT_WEB_VIEW(view)));
    gtk_window_destroy(GTK_WINDOW(window));
    return 0;
}

// The review window's web view, once there is one.
ReviewWebView* findReviewView(GtkWidget* widget)
{
    if (auto* base = Glib::ObjectBase::_get_current_wrapper(G_OBJECT(widget))) {
        if (auto* view = dynamic_cast<ReviewWebView*>(base)) {
            return view;
        }
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (auto* view = findReviewView(child)) {
            return view;
        }
    }
    return nullptr;
}

ReviewWebView* reviewView()
{
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(windows, i));
        ReviewWebView* view = gtk_widget_get_visible(window) ? findReviewView(window) : nullptr;
        g_object_unref(window);
        if (view != nullptr && view->pageReady()) {
            return view;
        }
    }
    return nullptr;
}

constexpr const char* kCodeShown = R"JS(
const host = [...document.querySelectorAll('diffs-container')].find((h) =>
  [...(h.shadowRoot?.querySelectorAll('[data-line] span') ?? [])].some((token) => token.style.color !== ''));
const header = host?.querySelector('[data-file-header]');
const scope = document.querySelector('[data-scope-key]')?.dataset.scopeKey;
return host == null || header == null || scope == null ? null : { scope, path: header.getAttribute('data-file-header') };
)JS";

constexpr const char* kComposerFocused = R"JS(
const area = document.querySelector('.review-composer textarea');
if (area == null) return false;
if (document.activeElement !== area) area.focus();
return document.activeElement === area;
)JS";

gboolean driveApplication(gpointer)
{
    try {
        ReviewWebView* view = nullptr;
        json shown;
        test::runUntil(
            [&] {
                view = reviewView();
                shown = view != nullptr ? test::callInPage(view->webView(), kCodeShown).value.value_or(json()) : json();
                if (shown.is_object()) {
                    return true;
                }
                g_usleep(50 * 1000);
                return false;
            },
            600);
        if (!shown.is_object()) {
            throw std::runtime_error("the review never showed highlighted code");
        }
        LineSelection lines;
        lines.path = shown["path"].get<std::string>();
        lines.startLine = 1;
        lines.endLine = 1;
        lines.side = LineSelection::Side::right;
        view->push(PagePush::openComposer(shown["scope"].get<std::string>(), lines, ""));
        focusView(GTK_WIDGET(view->webView()));
        test::runUntil([&] { return test::callInPage(view->webView(), kComposerFocused).value == json(true); }, 60);
        report(typeInto(view->webView()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        std::fflush(stderr);
        _exit(1);
    }
    std::fflush(stdout);
    _exit(0);
}

int runApplication(const std::string& clone, const std::string& pr)
{
    g_idle_add(driveApplication, nullptr);
    std::string program = "quillet-app";
    std::string repoFlag = "--repo";
    std::string prFlag = "--pr";
    std::string repo = clone;
    std::string number = pr;
    char* argv[] = {program.data(), repoFlag.data(), repo.data(), prFlag.data(), number.data(), nullptr};
    // The application reads its launch options from the process's own
    // command line, which names this benchmark's.
    NativeRun::overrideArgumentsForTesting(std::vector<std::string>{program, repoFlag, repo, prFlag, number});
    Veltrix application;
    return application.run(5, argv);
}

// MARK: the driver

// A tree laid out as an install (bin/, share/quillet) holding this program
// and the build's engine and resources, so the application's own lookup
// finds them from this program.
std::string applicationTree()
{
    const std::string root = buildPath("bench/composer-typing-tree");
    const std::string bin = root + "/bin";
    g_mkdir_with_parents(bin.c_str(), 0700);
    g_mkdir_with_parents((root + "/share").c_str(), 0700);
    const std::string self = bin + "/bench_composer_typing";
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    ::unlink(self.c_str());
    if (::link(exe, self.c_str()) != 0) {
        run({"cp", exe, self}, "/");
    }
    g_free(exe);
    const std::string engine = bin + "/quillet-host";
    const std::string resources = root + "/share/quillet";
    ::unlink(engine.c_str());
    ::unlink(resources.c_str());
    if (::symlink(hostEnginePath().c_str(), engine.c_str()) != 0
        || ::symlink(buildPath("share/quillet").c_str(), resources.c_str()) != 0) {
        throw std::runtime_error("cannot lay out " + root);
    }
    return self;
}

json runChild(const std::string& program, const std::vector<std::string>& arguments, const OpenFixture& fixture)
{
    const std::string home = makeTempDir();
    const std::unique_ptr<gchar*, decltype(&g_strfreev)> environment(freshUserEnvironment(home, fixture), g_strfreev);
    GSubprocess* process
        = spawnProgram(program, arguments, environment.get(), home + "/stderr.log", G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    gchar* output = nullptr;
    g_subprocess_communicate_utf8(process, nullptr, nullptr, &output, nullptr, nullptr);
    g_object_unref(process);
    json result;
    const std::string text = output != nullptr ? output : "";
    g_free(output);
    const auto at = text.find("RESULT ");
    if (at != std::string::npos) {
        result = json::parse(text.substr(at + 7, text.find('\n', at) - at - 7), nullptr, false);
    }
    if (!result.is_object()) {
        std::ifstream log(home + "/stderr.log");
        const std::string why((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        run({"rm", "-rf", home}, "/");
        throw std::runtime_error("a typing run gave no figures: " + why.substr(0, 2000));
    }
    run({"rm", "-rf", home}, "/");
    return result;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(std::ceil(double(values.size()) * share)) - 1;
    return values[std::min(values.size() - 1, at)];
}

struct Figures {
    std::vector<double> delays;
    double selfPerKey = 0;
    double webPerKey = 0;
    double otherPerKey = 0;
    double webFaultsPerKey = 0;
    int lost = 0; // keys typed that never reached the text
    double perKey() const { return selfPerKey + webPerKey; }
};

Figures figuresOf(const json& result, const std::string& selfName)
{
    Figures figures;
    for (const auto& delay : result["delays"]) {
        figures.delays.push_back(delay.get<double>());
    }
    const double keys = result["keys"].get<double>();
    figures.lost = result["keys"].get<int>() - result["typed"].get<int>();
    figures.webFaultsPerKey = result.value("webFaults", 0.0) / keys;
    for (const auto& [name, ms] : result["cpu"].items()) {
        if (!ms.is_number()) {
            continue;
        }
        if (name == "web") {
            figures.webPerKey += ms.get<double>() / keys;
        } else if (name == selfName || name == result["cpu"].value("self name", "")) {
            figures.selfPerKey += ms.get<double>() / keys;
        } else {
            figures.otherPerKey += ms.get<double>() / keys;
        }
    }
    return figures;
}

Figures medianOf(const std::vector<Figures>& runs)
{
    Figures figures;
    std::vector<double> self, web, other, faults;
    for (const auto& run : runs) {
        figures.delays.insert(figures.delays.end(), run.delays.begin(), run.delays.end());
        self.push_back(run.selfPerKey);
        web.push_back(run.webPerKey);
        other.push_back(run.otherPerKey);
        faults.push_back(run.webFaultsPerKey);
        figures.lost = std::max(figures.lost, run.lost);
    }
    figures.selfPerKey = median(self);
    figures.webPerKey = median(web);
    figures.otherPerKey = median(other);
    figures.webFaultsPerKey = median(faults);
    return figures;
}

int drive(int rounds)
{
    std::printf("Building the fixture clone...\n");
    std::fflush(stdout);
    OpenFixture fixture = buildOpenFixture();
    std::erase_if(fixture.cases, [](const OpenCase& c) { return c.folder != "tiny" && c.folder != "three-thousand"; });
    const std::string program = applicationTree();
    std::vector<Figures> floorRuns;
    std::vector<std::vector<Figures>> caseRuns(fixture.cases.size());
    for (int round = 1; round <= rounds; ++round) {
        std::printf("Round %d of %d: the platform floor...\n", round, rounds);
        std::fflush(stdout);
        floorRuns.push_back(figuresOf(runChild(program, {"--floor"}, fixture), ""));
        for (std::size_t i = 0; i < fixture.cases.size(); ++i) {
            const auto& c = fixture.cases[i];
            std::printf("Round %d of %d: %s...\n", round, rounds, c.label.c_str());
            std::fflush(stdout);
            caseRuns[i].push_back(
                figuresOf(runChild(program, {"--app", fixture.clone, std::to_string(c.launchPR)}, fixture), ""));
        }
    }
    const Figures floor = medianOf(floorRuns);
    std::printf("\n%d keys, one every %d ms; delay: key press to the start of the frame after the one that drew its "
                "character; CPU per key: medians of %d rounds\n\n",
                kKeys, kIntervalMs, rounds);
    std::printf("| window | delay median | p95 | worst | keys lost | app CPU/key | web process CPU/key | engine and "
                "others CPU/key | app + web CPU/key | / floor | web process page faults/key |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    auto row = [&](const std::string& label, const Figures& f) {
        std::printf(
            "| %s | %.0f ms | %.0f ms | %.0f ms | %d | %.2f ms | %.2f ms | %.2f ms | %.2f ms | %.2fx | %.0f |\n",
            label.c_str(), percentile(f.delays, 0.5), percentile(f.delays, 0.95), percentile(f.delays, 1.0), f.lost,
            f.selfPerKey, f.webPerKey, f.otherPerKey, f.perKey(),
            floor.perKey() > 0 ? f.perKey() / floor.perKey() : 0.0, f.webFaultsPerKey);
    };
    row("platform floor: bare GTK window, one web view, one text area", floor);
    double worstRatio = 0;
    double worstDelay = 0;
    for (std::size_t i = 0; i < fixture.cases.size(); ++i) {
        const Figures f = medianOf(caseRuns[i]);
        row("composer, " + fixture.cases[i].label, f);
        worstRatio = std::max(worstRatio, floor.perKey() > 0 ? f.perKey() / floor.perKey() : 0.0);
        worstDelay = std::max(worstDelay, percentile(f.delays, 1.0));
    }
    std::printf("\nload average (1 minute) %.1f on %ld processors\n", loadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "worst composer CPU per key / floor: %.2fx (bound 1.50x); worst character delay %.0f ms (bound 100 ms)\n",
        worstRatio, worstDelay);
    run({"rm", "-rf", fixture.root}, "/");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc >= 2 && std::string(argv[1]) == "--floor") {
            return runFloor();
        }
        if (argc >= 4 && std::string(argv[1]) == "--app") {
            return runApplication(argv[2], argv[3]);
        }
        return drive(argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
