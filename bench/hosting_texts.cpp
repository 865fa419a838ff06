// Hosting texts of any size in the places that show them: a review
// window's title, the pull request's header (author, branches), the checks
// popover (check names), the Threads tab (a comment's author), a browser
// row (title, author, labels), and the submission and reply sheets. Prints,
// for each place and text (a megabyte of title words, 64 KB of one word,
// line breaks, combining marks, joined emoji), the worst gap of the main
// loop (between 1 ms ticks, frames included) from the place's making until
// it has drawn four frames, and that gap over the floor's: the same place
// showing a short title, in the same run (the median of three runs each).
// It ends with status 1 when a gap passes 100 ms over its floor.
// Needs a display; time it alone on two reserved cores:
//
//   flock /tmp/bench.lock taskset -c 0,1 xvfb-run -a dbus-run-session --
//       build/bench/bench_hosting_texts [place] [text]

#include "BenchEngine.h"
#include "BenchWindow.h"
#include "ProcFigures.h"
#include "browser/CatalogItem.h"
#include "browser/PRBrowserRow.h"
#include "discussion/ReviewChecksButton.h"
#include "discussion/ReviewDataModel.h"
#include "discussion/ReviewSubmissionSheet.h"
#include "discussion/ThreadReplySheet.h"
#include "review/ReviewModel.h"
#include "review/ReviewPreferences.h"
#include "window/PRMetadataHeader.h"
#include "window/ReviewWindow.h"

#include <gtkmm/window.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::bench;

namespace {

const ReviewScope kBenchScope{"bench-key", "repo-1", 7, "base", "head", "merge-base"};

Task<JSONValue> quietEngine(std::string, nlohmann::json)
{
    co_return JSONValue{};
}

std::string repeatedTo(std::string_view piece, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) {
        text += piece;
    }
    return text;
}

// A snapshot whose one thread and one check carry `text` as the comment's
// author, the thread's path and the check's name.
ReviewSnapshot snapshotShowing(const std::string& text)
{
    ReviewSnapshot snapshot;
    snapshot.scope = kBenchScope;
    snapshot.diff.scopeKey = kBenchScope.key;
    ReviewThread thread;
    thread.id = "T1";
    thread.path = text;
    thread.line = 1;
    ReviewThread::Comment comment;
    comment.id = "C1";
    comment.author = text;
    comment.body = SharedText("Why?");
    thread.comments.push_back(comment);
    snapshot.threads.push_back(thread);
    ReviewCheck check;
    check.name = text;
    check.status = "completed";
    check.conclusion = "success";
    snapshot.checks.push_back(check);
    return snapshot;
}

// The worst gap from `make` until the window it made has drawn four frames.
double worstGapMs(const std::function<std::unique_ptr<Gtk::Window>()>& make)
{
    StallProbe probe;
    probe.start();
    auto window = make();
    window->present();
    waitForFrames(*window, 4);
    probe.stop();
    window->hide();
    window.reset();
    runMainLoopUntil([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
    return std::chrono::duration<double, std::milli>(probe.longest).count();
}

std::unique_ptr<Gtk::Window> windowOf(Gtk::Widget& child)
{
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(900, 600);
    window->set_child(child);
    return window;
}

std::unique_ptr<Gtk::Window> reviewWindow(const std::string& text)
{
    auto model = ReviewModel::create(snapshotShowing(text), EngineClient::create("/nonexistent/quillet-host", "/tmp"),
                                     ReviewPreferences::makeNonPersisting());
    model->replaceSnapshot(snapshotShowing(text), text, false);
    model->details()->setTab(ReviewDataModel::Tab::threads);
    model->details()->setExpanded("T1", true);
    return std::make_unique<ReviewWindow>(model, buildPath("share/quillet"));
}

std::unique_ptr<Gtk::Window> header(const std::string& text)
{
    EnginePRDetail detail;
    detail.title = text;
    detail.scope = kBenchScope;
    detail.author = text;
    detail.headRefName = text;
    detail.baseRefName = text;
    return windowOf(*Gtk::make_managed<PRMetadataHeader>(detail));
}

std::unique_ptr<Gtk::Window> checksPopover(const std::string& text)
{
    static std::vector<std::shared_ptr<ReviewDataModel>> kept;
    kept.push_back(ReviewDataModel::create(snapshotShowing(text), quietEngine));
    auto* button = Gtk::make_managed<ReviewChecksButton>(kept.back());
    auto window = windowOf(*button);
    button->signal_map().connect([button] { button->popover().popup(); });
    return window;
}

std::unique_ptr<Gtk::Window> browserRow(const std::string& text)
{
    PRCatalogRow row;
    row.repo.id = "repo-1";
    row.repo.owner = "acme";
    row.repo.name = "widgets";
    row.pr.number = 7;
    row.pr.title = text;
    row.pr.author = text;
    row.pr.headRefName = text;
    row.pr.baseRefName = text;
    row.pr.labels = {text, text, text};
    row.pr.state = "open";
    auto* shown = Gtk::make_managed<PRBrowserRow>();
    shown->bind(CatalogItem::create(row, false));
    return windowOf(*shown);
}

std::unique_ptr<Gtk::Window> submissionSheet(const std::string& text)
{
    auto model = ReviewSubmissionModel::create(quietEngine);
    model->open(kBenchScope, text, std::nullopt, {});
    return std::make_unique<ReviewSubmissionSheet>(model, *model->preview());
}

std::unique_ptr<Gtk::Window> replySheet(const std::string& text)
{
    auto model = ThreadReplyModel::create(quietEngine);
    model->open(ThreadReplyPreview{"bench", kBenchScope, snapshotShowing(text).threads.front(), std::nullopt, true});
    return std::make_unique<ThreadReplySheet>(model, *model->preview());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string onlyPlace = argc > 1 ? argv[1] : "";
    const std::string onlyText = argc > 2 ? argv[2] : "";
    startWindows();
    struct Place {
        const char* name;
        std::function<std::unique_ptr<Gtk::Window>(const std::string&)> make;
    };
    const std::vector<Place> places{
        {"review window", reviewWindow},       {"header", header},
        {"checks popover", checksPopover},     {"browser row", browserRow},
        {"submission sheet", submissionSheet}, {"reply sheet", replySheet},
    };
    const std::string family = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
    const std::vector<std::pair<const char*, std::string>> texts{
        {"1 MB title", repeatedTo("title words ", 1 << 20)},  {"1 MB one word", repeatedTo("\xe6\xbc\xa2", 1 << 20)},
        {"64 KB one word", std::string(64 << 10, 'a')},       {"1 MB of lines", repeatedTo("line\n", 1 << 20)},
        {"1 MB combining", repeatedTo("e\xcc\x81", 1 << 20)}, {"1 MB emoji", repeatedTo(family, 1 << 20)},
    };
    auto chosen = [](const std::string& name, const std::string& only) {
        return name.starts_with(only);
    };
    auto median = [](const Place& place, const std::string& text) {
        std::vector<double> gaps;
        for (int run = 0; run < 3; ++run) {
            gaps.push_back(worstGapMs([&] { return place.make(text); }));
        }
        std::sort(gaps.begin(), gaps.end());
        return gaps[1];
    };
    // The first window pays for the theme and the web process's start.
    worstGapMs([] { return reviewWindow("Warm-up"); });

    std::printf("floors: each place showing \"Speed up the parser\" (median of three runs)\n");
    std::vector<double> floors;
    for (const auto& place : places) {
        floors.push_back(chosen(place.name, onlyPlace) ? median(place, "Speed up the parser") : 0);
        if (chosen(place.name, onlyPlace)) {
            std::printf("  %-18s %8.1f ms\n", place.name, floors.back());
        }
    }
    std::printf("\n%-16s %-18s %8s %9s\n", "text", "place", "gap ms", "over ms");
    double worstOver = 0;
    for (const auto& [name, text] : texts) {
        for (std::size_t i = 0; i < places.size(); ++i) {
            if (!chosen(name, onlyText) || !chosen(places[i].name, onlyPlace)) {
                continue;
            }
            const double gap = median(places[i], text);
            std::printf("%-16s %-18s %8.1f %9.1f\n", name, places[i].name, gap, gap - floors[i]);
            std::fflush(stdout);
            worstOver = std::max(worstOver, gap - floors[i]);
        }
    }
    std::printf("\npeak resident memory of the benchmark %.1f MB\n", peakMB(static_cast<int>(getpid())));
    const bool within = worstOver <= 100;
    std::printf("worst gap over its floor %.1f ms: %s\n", worstOver,
                within ? "within the bound (100 ms)" : "OVER THE BOUND");
    return within ? 0 : 1;
}
