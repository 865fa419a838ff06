// What keeping a review window in step costs on the main loop when little or
// nothing changed. A review of N files (default 3,000, in folders of 50
// three levels down, as the whole-path benchmark's clone has them); each
// figure is the median, minimum and maximum of many calls, in milliseconds:
//
//   tree kept, snapshot     a snapshot of the same files replaces the
//                           review's: whether its file tree can stay;
//   tree kept, all files    the changed-file list rebuilt with nothing
//                           changed, all files listed;
//   tree kept, unviewed     the same with only unviewed files listed, a
//                           third of the files viewed;
//   page order, rebuilt     a small snapshot's files put in tree order by
//                           building another tree;
//   page order, kept tree   the same from the review's own tree's order;
//   tooltip, set again      a shown label's unchanged tooltip set again;
//   tooltip, if changed     the same through setTooltipIfChanged;
//   header, same detail     the pull request's header given the same
//                           details again.
//
// Needs a display; run it alone:
//
//   flock /tmp/bench.lock xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session --
//       build/bench/bench_review_sync [files] [calls]

#include "core/MainLoop.h"
#include "engine/EngineClient.h"
#include "review/ReviewModel.h"
#include "review/ReviewPreferences.h"
#include "window/PRMetadataHeader.h"
#include "window/TooltipText.h"

#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace quillet;

namespace {

// Files in folders of 50, three levels down, in the engine's (code-point)
// order.
ReviewSnapshot review(int files)
{
    ReviewSnapshot snapshot;
    snapshot.scope = ReviewScope{"sync-key", "repo-1", 1, "base-sha", "head-sha", "merge-base-sha"};
    snapshot.diff.scopeKey = "sync-key";
    for (int index = 0; index < files; ++index) {
        char path[96];
        std::snprintf(path, sizeof path, "three-thousand/src/module%03d/file%05d.ts", index / 50, index);
        DiffFile file;
        file.path = path;
        file.status = "modified";
        file.additions = 20 + index % 180;
        file.deletions = index % 37;
        snapshot.diff.files.push_back(std::move(file));
    }
    return snapshot;
}

void report(const char* name, int calls, const std::function<void()>& call)
{
    call();
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%-24s median %8.4f ms   min %8.4f   max %8.4f\n", name, times[times.size() / 2], times.front(),
                times.back());
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    gtk_init();
    Gtk::init_gtkmm_internals();
    std::printf("%d files, %d calls each\n", files, calls);

    const ReviewSnapshot snapshot = review(files);
    auto model = ReviewModel::create(snapshot, EngineClient::create("/nonexistent/quillet-host", g_get_tmp_dir()),
                                     ReviewPreferences::makeNonPersisting());
    const std::string treeID = model->fileTree().id;

    report("tree kept, snapshot", calls, [&] {
        if (!model->fileTree().builtFrom(snapshot.diff.files)) {
            std::abort();
        }
    });
    report("tree kept, all files", calls, [&] { model->rebuildExplorer(); });
    ViewedSync viewed;
    for (std::size_t i = 0; i < snapshot.diff.files.size(); i += 3) {
        viewed.viewedPaths.push_back(snapshot.diff.files[i].path);
    }
    model->applyViewedSync(viewed);
    model->setFileFilter(FileReviewFilter::unviewed);
    const std::string filteredID = model->fileTree().id;
    report("tree kept, unviewed", calls, [&] { model->rebuildExplorer(); });
    if (model->fileTree().id != filteredID) {
        std::fprintf(stderr, "the filtered tree was built again\n");
        return 1;
    }
    model->setFileFilter(FileReviewFilter::all);

    const auto& orderedPaths = model->fileTree().orderedPaths();
    report("page order, rebuilt", calls, [&] {
        if (snapshot.inFileTreeOrder().diff.files.size() != orderedPaths.size()) {
            std::abort();
        }
    });
    report("page order, kept tree", calls, [&] {
        if (snapshot.inFileTreeOrder(orderedPaths).diff.files.size() != orderedPaths.size()) {
            std::abort();
        }
    });

    Gtk::Window window;
    window.set_default_size(600, 400);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    auto* label = Gtk::make_managed<Gtk::Label>("A label");
    EnginePRDetail detail;
    detail.title = "A pull request";
    detail.scope = snapshot.scope;
    detail.author = "someone";
    detail.headRefName = "feature/branch";
    detail.baseRefName = "main";
    auto* header = Gtk::make_managed<PRMetadataHeader>(detail);
    box->append(*label);
    box->append(*header);
    window.set_child(*box);
    window.present();
    runMainLoopUntil([&] { return label->get_mapped() && header->get_mapped(); });

    const std::string tooltip = "base 0123456789abcdef\nhead fedcba9876543210";
    label->set_tooltip_text(tooltip);
    report("tooltip, set again", calls, [&] { label->set_tooltip_text(tooltip); });
    report("tooltip, if changed", calls, [&] { setTooltipIfChanged(*label, tooltip); });
    report("header, same detail", calls, [&] { header->setDetail(detail); });
    return 0;
}
