// Long comments and drafts in the sheets that show them whole: the
// submission sheet with six drafts of one shape, the reply sheet quoting a
// first comment of it, the draft editor opened on a draft of it, and the
// text pasted whole into the reply's and the summary's editors. Prints, for
// each shape, the worst gap of the main loop (between 1 ms ticks, frames
// included) from the sheet's making (or the paste) until it is drawn, and
// that gap over the floor's: the same sheet with six short drafts, in the
// same run. The last line checks the bounds: every gap of a sheet at most
// 100 ms, of an editor at most 100 ms over its floor (the median of three
// runs each).
// Needs a display; time it alone on two reserved cores:
//
//   flock /tmp/bench.lock taskset -c 0,1 xvfb-run -a dbus-run-session --
//       build/bench/bench_sheet_bodies [sheet] [shape]
//
// where a sheet or shape named (the start of its name: "draft editor",
// "one word") limits the run to it, and a third argument sets the bodies'
// length in KiB (64 unless given).

#include "BenchEngine.h"
#include "core/MainLoop.h"
#include "discussion/CommentEditorSheet.h"
#include "discussion/ReviewDataModel.h"
#include "discussion/ReviewSubmissionSheet.h"
#include "discussion/ThreadReplySheet.h"

#include <gtkmm/init.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::bench;

namespace {

const ReviewScope kScope{"bench-key", "repo-1", 1, "base", "head", "merge-base"};

// The sheets send nothing until a button is pressed.
Task<JSONValue> noEngine(std::string, nlohmann::json)
{
    co_return JSONValue{};
}

// The worst gap from the sheet's making until it is drawn; with `paste`,
// from pasting `paste` into its editor, once it is drawn, until it is drawn
// again.
double worstGapMs(const std::function<std::unique_ptr<Gtk::Window>()>& make,
                  const std::function<Gtk::TextView&(Gtk::Window&)>& editor = {}, const std::string& paste = {})
{
    StallProbe probe;
    if (!editor) {
        probe.start();
    }
    auto sheet = make();
    int frames = 0;
    sheet->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        ++frames;
        return true;
    });
    sheet->present();
    runMainLoopUntil([&] { return frames >= 4; });
    if (editor) {
        probe.start();
        auto buffer = editor(*sheet).get_buffer();
        buffer->insert_interactive_at_cursor(paste);
        const int pasted = frames;
        runMainLoopUntil([&] { return frames >= pasted + 4; });
    }
    probe.stop();
    sheet->close();
    return std::chrono::duration<double, std::milli>(probe.longest).count();
}

double submissionGap(const std::string& body, const std::string& pastedSummary = {})
{
    auto summary = [](Gtk::Window& sheet) -> Gtk::TextView& {
        return static_cast<ReviewSubmissionSheet&>(sheet).summaryEditor();
    };
    return worstGapMs(
        [&] {
            std::vector<ReviewDraft> drafts;
            for (int i = 0; i < 6; ++i) {
                ReviewDraft draft;
                draft.id = "d" + std::to_string(i);
                draft.scopeKey = kScope.key;
                draft.path = "src/app.txt";
                draft.line = 3 + i;
                draft.body = body;
                draft.state = "local_draft";
                drafts.push_back(draft);
            }
            auto model = ReviewSubmissionModel::create(noEngine);
            model->open(kScope, "Bench", std::nullopt, drafts);
            return std::make_unique<ReviewSubmissionSheet>(model, *model->preview());
        },
        pastedSummary.empty() ? std::function<Gtk::TextView&(Gtk::Window&)>{} : summary, pastedSummary);
}

double replyGap(const std::string& body, const std::string& pastedReply = {})
{
    auto reply = [](Gtk::Window& sheet) -> Gtk::TextView& {
        return static_cast<ThreadReplySheet&>(sheet).editor();
    };
    return worstGapMs(
        [&] {
            ReviewThread thread;
            thread.id = "T1";
            thread.path = "src/app.txt";
            thread.line = 3;
            ReviewThread::Comment comment;
            comment.id = "C1";
            comment.author = "octocat";
            comment.body = body;
            thread.comments.push_back(comment);
            auto model = ThreadReplyModel::create(noEngine);
            model->open(ThreadReplyPreview{"bench", kScope, thread, std::nullopt, true});
            return std::make_unique<ThreadReplySheet>(model, *model->preview());
        },
        pastedReply.empty() ? std::function<Gtk::TextView&(Gtk::Window&)>{} : reply, pastedReply);
}

double editorGap(const std::string& body)
{
    static Gtk::Window parent;
    static const auto details = [] {
        ReviewSnapshot snapshot;
        snapshot.scope = kScope;
        snapshot.diff.scopeKey = kScope.key;
        return ReviewDataModel::create(snapshot, noEngine);
    }();
    return worstGapMs([&] {
        CommentEditor editor;
        editor.id = "bench-editor";
        editor.recordID = "d1";
        editor.selection = LineSelection{"src/app.txt", 3, 3, LineSelection::Side::right};
        editor.body = body;
        return std::make_unique<CommentEditorSheet>(parent, details, editor);
    });
}

} // namespace

int main(int argc, char** argv)
{
    const std::string onlySheet = argc > 1 ? argv[1] : "";
    const std::string onlyShape = argc > 2 ? argv[2] : "";
    const std::size_t kLongest = argc > 3 ? std::strtoul(argv[3], nullptr, 10) * 1024 : 65536;
    auto chosen = [](const std::string& name, const std::string& only) {
        return std::string(name).starts_with(only);
    };
    gtk_init();
    Gtk::init_gtkmm_internals();
    std::string prose;
    while (prose.size() < kLongest - 64) {
        prose += "The reviewer asks why this line changed at all. ";
    }
    std::string log;
    while (log.size() < kLongest - 80) {
        log += "2026-12-18 01:53:40.123 INFO worker[42] request " + std::to_string(log.size()) + " handled in 12 ms\n";
    }
    const std::vector<std::pair<const char*, std::string>> shapes{
        {"one word", std::string(kLongest, 'a')},
        {"table of pipes", "a|b\n-|-\n" + std::string(kLongest - 8, '|')},
        {"prose", prose},
        {"log of short lines", log},
    };
    // The sheets that show a body in labels are bound to 100 ms whole; an
    // editor, which lays out a text view, to 100 ms over its own floor.
    struct Sheet {
        const char* name;
        std::function<double(const std::string&)> gap;
        bool wholeBound;
    };
    const std::vector<Sheet> sheets{
        {"submission, 6 drafts", [](const std::string& body) { return submissionGap(body); }, true},
        {"reply, first comment", [](const std::string& body) { return replyGap(body); }, true},
        {"draft editor, opened", editorGap, false},
        {"reply editor, pasted", [](const std::string& body) { return replyGap("Why?", body); }, false},
        {"summary, pasted", [](const std::string& body) { return submissionGap("Why?", body); }, false},
    };
    // The median of three runs: one slow frame of a busy machine is not the
    // text's cost.
    auto median = [](const Sheet& sheet, const std::string& body) {
        std::vector<double> gaps{sheet.gap(body), sheet.gap(body), sheet.gap(body)};
        std::sort(gaps.begin(), gaps.end());
        return gaps[1];
    };
    submissionGap("Why?");
    std::vector<double> floors;
    std::printf("floors: the same sheet with \"Why?\" (median of three runs)\n");
    for (const auto& sheet : sheets) {
        floors.push_back(chosen(sheet.name, onlySheet) ? median(sheet, "Why?") : 0);
        if (!chosen(sheet.name, onlySheet)) {
            continue;
        }
        std::printf("  %-22s %8.1f ms\n", sheet.name, floors.back());
    }
    std::printf("\n%-16s %-22s %8s %9s %7s\n", "shape", "sheet", "gap ms", "over ms", "gap x");
    bool within = true;
    double worstOver = 0;
    for (const auto& [name, body] : shapes) {
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            if (!chosen(name, onlyShape) || !chosen(sheets[i].name, onlySheet)) {
                continue;
            }
            const double gap = median(sheets[i], body);
            const double over = gap - floors[i];
            std::printf("%-16s %-22s %8.1f %9.1f %7.2f\n", name, sheets[i].name, gap, over, gap / floors[i]);
            within = within && (sheets[i].wholeBound ? gap : over) <= 100;
            worstOver = std::max(worstOver, over);
        }
    }
    std::printf("\nworst gap over its floor %.1f ms: %s\n", worstOver,
                within ? "within the bounds (sheets 100 ms, editors 100 ms over the floor)" : "OVER A BOUND");
    return within ? 0 : 1;
}
