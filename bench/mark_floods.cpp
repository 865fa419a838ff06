// One letter and 30,000 combining accents (60 KB, one character on screen):
// pasted into the agent composer, and stored in a draft the draft editor
// opens. Prints, for each, the worst gap of the main loop (between 1 ms
// ticks, frames included) from the paste (or the sheet's making) until four
// frames are drawn after it, and that gap over the floor's: the same with
// "Why?", in the same run. A text view lays such a character out whole, for
// seconds. The last line gives the worst gap over its floor.
// Needs a display; time it alone on two reserved cores:
//
//   flock /tmp/bench.lock taskset -c 0,1 xvfb-run -a dbus-run-session --
//       build/bench/bench_mark_floods [marks=30000] [rounds=3]

#include "AgentPanelWindow.h"
#include "BenchEngine.h"

#include "core/MainLoop.h"
#include "discussion/CommentEditorSheet.h"
#include "discussion/ReviewDataModel.h"

#include <gdkmm/clipboard.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::bench;

namespace {

const ReviewScope kMarksScope{"bench-key", "repo-1", 1, "base", "head", "merge-base"};

Task<JSONValue> noMarksEngine(std::string, nlohmann::json)
{
    co_return JSONValue{};
}

double milliseconds(Clock::duration gap)
{
    return std::chrono::duration<double, std::milli>(gap).count();
}

// Whether a label under `widget` shows `sentence`.
bool shows(Gtk::Widget& widget, const std::string& sentence)
{
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
        if (label->is_drawable() && label->get_text().raw() == sentence) {
            return true;
        }
    }
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (shows(*child, sentence)) {
            return true;
        }
    }
    return false;
}

// Pastes `text` into the composer through its paste keys' signal, then
// waits for the paste to be made or refused and four frames after it.
double composerPasteGap(AgentPanelWindow& panel, const std::string& text)
{
    auto& editor = panel.panel->editor();
    auto buffer = editor.get_buffer();
    buffer->set_text("");
    waitForFrames(*panel.window, 2);
    editor.get_clipboard()->set_text(text);
    StallProbe probe;
    probe.start();
    // A paste is read from the clipboard in pieces: it is made once the
    // buffer changes, refused once the panel says so.
    bool changed = false;
    auto watch = buffer->signal_changed().connect([&] { changed = true; });
    g_signal_emit_by_name(editor.gobj(), "paste-clipboard");
    runMainLoopUntil([&] { return changed || shows(*panel.panel, markFloodEditSentence()); }, std::chrono::seconds(60));
    waitForFrames(*panel.window, 4);
    probe.stop();
    watch.disconnect();
    buffer->set_text("");
    return milliseconds(probe.longest);
}

// Opens the draft editor on a stored draft of `body` and runs it until four
// frames are drawn.
double draftOpenGap(const std::string& body)
{
    static Gtk::Window parent;
    static const auto details = [] {
        ReviewSnapshot snapshot;
        snapshot.scope = kMarksScope;
        snapshot.diff.scopeKey = kMarksScope.key;
        return ReviewDataModel::create(snapshot, noMarksEngine);
    }();
    StallProbe probe;
    probe.start();
    CommentEditor editor;
    editor.id = "bench-editor";
    editor.recordID = "d1";
    editor.selection = LineSelection{"src/app.txt", 3, 3, LineSelection::Side::right};
    editor.body = body;
    auto sheet = std::make_unique<CommentEditorSheet>(parent, details, editor);
    sheet->present();
    waitForFrames(*sheet, 4);
    probe.stop();
    sheet->close();
    return milliseconds(probe.longest);
}

double medianOf(int rounds, const std::function<double()>& gap)
{
    std::vector<double> gaps;
    for (int i = 0; i < rounds; ++i) {
        gaps.push_back(gap());
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t marks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30000;
    const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 3, 1);
    startWindows();
    auto session = startFixtureSession();
    if (!session) {
        return 1;
    }
    std::string flood = "e";
    for (std::size_t i = 0; i < marks; ++i) {
        flood += "\u0301";
    }
    AgentPanelWindow panel(*session);
    panel.present();

    struct Row {
        const char* name;
        std::function<double(const std::string&)> gap;
    };
    const std::vector<Row> rows{
        {"composer, pasted",
         [&](const std::string& text) {
             return composerPasteGap(panel, text);
         }},
        {"draft editor, opened", draftOpenGap},
    };
    std::printf("one letter and %zu marks (%zu bytes), median of %d runs\n\n", marks, flood.size(), rounds);
    std::printf("%-22s %9s %9s %9s %7s\n", "", "floor ms", "gap ms", "over ms", "gap x");
    double worstOver = -1e9;
    for (const auto& row : rows) {
        // The first run makes what every later one reuses.
        row.gap("Why?");
        const double floor = medianOf(rounds, [&] { return row.gap("Why?"); });
        const double gap = medianOf(rounds, [&] { return row.gap(flood); });
        std::printf("%-22s %9.1f %9.1f %9.1f %7.2f\n", row.name, floor, gap, gap - floor, gap / floor);
        worstOver = std::max(worstOver, gap - floor);
    }
    std::printf("\nworst gap over its floor %.1f ms\n", worstOver);
    return 0;
}
