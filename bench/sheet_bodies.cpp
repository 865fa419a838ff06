// Long comments and drafts in the sheets that show them whole: the
// submission sheet with six drafts of one shape, and the reply sheet quoting
// a first comment of it. Prints, for each shape, the worst gap of the main
// loop (between 1 ms ticks, frames included) from the sheet's making until
// it is drawn, and that gap over the floor's: the same sheet with six short
// drafts, in the same run. The last line checks the bound: every gap at
// most 100 ms. Needs a display; time it alone on two reserved cores:
//
//   flock /tmp/bench.lock taskset -c 0,1 xvfb-run -a dbus-run-session --
//       build/bench/bench_sheet_bodies

#include "BenchEngine.h"
#include "core/MainLoop.h"
#include "discussion/ReviewSubmissionSheet.h"
#include "discussion/ThreadReplySheet.h"

#include <gtkmm/init.h>

#include <cstdio>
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

double worstGapMs(const std::function<std::unique_ptr<Gtk::Window>()>& make)
{
    StallProbe probe;
    probe.start();
    auto sheet = make();
    int frames = 0;
    sheet->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        ++frames;
        return true;
    });
    sheet->present();
    runMainLoopUntil([&] { return frames >= 4; });
    probe.stop();
    sheet->close();
    return std::chrono::duration<double, std::milli>(probe.longest).count();
}

double submissionGap(const std::string& body)
{
    return worstGapMs([&] {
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
    });
}

double replyGap(const std::string& body)
{
    return worstGapMs([&] {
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
    });
}

} // namespace

int main()
{
    gtk_init();
    Gtk::init_gtkmm_internals();
    constexpr std::size_t kLongest = 65536;
    std::string prose;
    while (prose.size() < kLongest - 64) {
        prose += "The reviewer asks why this line changed at all. ";
    }
    const std::vector<std::pair<const char*, std::string>> shapes{
        {"one word", std::string(kLongest, 'a')},
        {"table of pipes", "a|b\n-|-\n" + std::string(kLongest - 8, '|')},
        {"prose", prose},
    };
    submissionGap("Why?");
    const double floor = submissionGap("Why?");
    std::printf("floor: six drafts of \"Why?\", worst gap %.1f ms\n\n", floor);
    std::printf("%-16s %-22s %8s %7s\n", "shape", "sheet", "gap ms", "gap x");
    double worst = 0;
    for (const auto& [name, body] : shapes) {
        const double submission = submissionGap(body);
        std::printf("%-16s %-22s %8.1f %7.2f\n", name, "submission, 6 drafts", submission, submission / floor);
        const double reply = replyGap(body);
        std::printf("%-16s %-22s %8.1f %7.2f\n", name, "reply, first comment", reply, reply / floor);
        worst = std::max({worst, submission, reply});
    }
    std::printf("\nworst gap %.1f ms: %s\n", worst, worst <= 100 ? "within 100 ms" : "OVER 100 ms");
    return worst <= 100 ? 0 : 1;
}
