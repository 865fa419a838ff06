// The changed-file list's rows: what building them costs in memory and in
// the frames that build them. A review of N files (default 3,000, in
// folders of 50 three levels down, as the whole-path benchmark's clone has
// them) is shown in a sidebar of a window the size of the review window's;
// the main loop runs until the list holds every row and a few frames more.
// Prints:
//
//   the heap the sidebar takes before it is shown (the list models), and
//   what showing it adds (the rows GTK's list view builds), with the number
//   of rows built and the heap per row;
//   each frame until the list holds every row: its time from the frame
//   clock's update to the end of its paint, and the rows built by then.
//
// Heap figures are malloc's bytes in use (mallinfo2), so they do not depend
// on what malloc keeps or hands back. Needs a display; run it alone on two
// reserved cores:
//
//   flock /tmp/bench.lock taskset -c 0,1 xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session --
//       build/bench/bench_file_rows [files] [folder depth, 0-3]

#include "core/MainLoop.h"
#include "engine/EngineClient.h"
#include "review/ReviewModel.h"
#include "review/ReviewPreferences.h"
#include "window/ChangedFilesOutline.h"
#include "window/FileSidebar.h"

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quillet;

namespace {

double heapMB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Files in folders of 50, `depth` folders down: at 3, as the whole-path
// benchmark's clone has them; at 0, all at the top.
ReviewSnapshot review(int files, int depth = 3)
{
    ReviewSnapshot snapshot;
    snapshot.scope = ReviewScope{"rows-key", "repo-1", 1, "base-sha", "head-sha", "merge-base-sha"};
    snapshot.diff.scopeKey = "rows-key";
    for (int index = 0; index < files; ++index) {
        char module[32];
        std::snprintf(module, sizeof module, "module%03d/", index / 50);
        char name[32];
        std::snprintf(name, sizeof name, "file%05d.ts", index);
        const std::string folders[]
            = {"", std::string(module), "src/" + std::string(module), "three-thousand/src/" + std::string(module)};
        DiffFile file;
        file.path = folders[std::clamp(depth, 0, 3)] + name;
        file.status = "modified";
        file.additions = 20 + index % 180;
        file.deletions = index % 37;
        snapshot.diff.files.push_back(std::move(file));
    }
    return snapshot;
}

// The list view inside the sidebar, found by its type.
GtkWidget* findList(GtkWidget* widget)
{
    if (GTK_IS_LIST_VIEW(widget)) {
        return widget;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = findList(child)) {
            return found;
        }
    }
    return nullptr;
}

int childCount(GtkWidget* widget)
{
    int count = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        ++count;
    }
    return count;
}

// Runs the main loop until `frames` more frames of `widget` have been drawn.
void waitForFrames(Gtk::Widget& widget, int frames)
{
    int left = frames;
    const guint tick = gtk_widget_add_tick_callback(
        widget.gobj(),
        [](GtkWidget* self, GdkFrameClock*, gpointer data) -> gboolean {
            gtk_widget_queue_draw(self);
            --*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &left, nullptr);
    runMainLoopUntil([&] { return left < 0; }, std::chrono::seconds(20));
    gtk_widget_remove_tick_callback(widget.gobj(), tick);
}

struct Frame {
    double ms = 0;
    int rows = 0;
};

struct Frames {
    GtkWidget* list = nullptr;
    std::chrono::steady_clock::time_point started;
    bool inFrame = false;
    std::vector<Frame> frames;
};

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
    const int depth = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, 3) : 3;
    gtk_init();
    Gtk::init_gtkmm_internals();

    Gtk::Window window;
    window.set_default_size(320, 820);
    window.present();
    runMainLoopUntil([&] { return window.get_mapped() && window.get_width() > 0; });

    // A small review shown first: the styles, fonts and icons every list
    // loads once are in place before the measure.
    {
        auto warm = ReviewModel::create(review(60), EngineClient::create("/nonexistent/quillet-host", g_get_tmp_dir()),
                                        ReviewPreferences::makeNonPersisting());
        auto* sidebar = new FileSidebar(warm);
        window.set_child(*sidebar);
        runMainLoopUntil([&] { return sidebar->outline() && sidebar->outline()->widget().get_mapped(); });
        waitForFrames(window, 4);
        window.unset_child();
        delete sidebar;
        waitForFrames(window, 2);
    }

    auto model
        = ReviewModel::create(review(files, depth), EngineClient::create("/nonexistent/quillet-host", g_get_tmp_dir()),
                              ReviewPreferences::makeNonPersisting());
    malloc_trim(0);
    const double beforeModels = heapMB();
    auto* sidebar = new FileSidebar(model);
    // The outline is placed on a turn of the loop of its own.
    runMainLoopUntil([&] { return sidebar->outline() && sidebar->outline()->widget().get_parent() != nullptr; });
    GtkWidget* list = sidebar->outline() ? findList(GTK_WIDGET(sidebar->outline()->widget().gobj())) : nullptr;
    if (list == nullptr) {
        std::fprintf(stderr, "no list view in the sidebar\n");
        return 1;
    }
    const double models = heapMB() - beforeModels;

    Frames frames;
    frames.list = list;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    const auto begin = +[](GdkFrameClock*, Frames* state) {
        state->started = std::chrono::steady_clock::now();
        state->inFrame = true;
    };
    const auto end = +[](GdkFrameClock*, Frames* state) {
        if (!state->inFrame) {
            return;
        }
        state->inFrame = false;
        const auto spent = std::chrono::steady_clock::now() - state->started;
        state->frames.push_back(
            Frame{std::chrono::duration<double, std::milli>(spent).count(), childCount(state->list)});
    };
    const gulong beginHandler = g_signal_connect(clock, "update", G_CALLBACK(begin), &frames);
    const gulong endHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(end), &frames);

    const double beforeRows = heapMB();
    window.set_child(*sidebar);
    const guint folders = static_cast<guint>((files + 49) / 50);
    const guint total = static_cast<guint>(files) + (depth == 0 ? 0 : folders + static_cast<guint>(depth - 1));
    const auto shown = [&] {
        return g_list_model_get_n_items(G_LIST_MODEL(gtk_list_view_get_model(GTK_LIST_VIEW(list))));
    };
    runMainLoopUntil([&] { return shown() >= total; }, std::chrono::seconds(60));
    const std::size_t filled = frames.frames.size();
    // A few frames more: rows built for the whole list settle.
    waitForFrames(window, 4);
    g_signal_handler_disconnect(clock, beginHandler);
    g_signal_handler_disconnect(clock, endHandler);

    const int rows = childCount(list);
    const double rowsMB = heapMB() - beforeRows;
    std::printf("files %d, %d folders deep, list rows %u, rows built %d\n", files, depth, shown(), rows);
    std::printf("heap: list models and sidebar %.2f MB; rows %.2f MB, %.1f KB a row\n", models, rowsMB,
                rows > 0 ? rowsMB * 1024.0 / rows : 0.0);
    std::vector<double> filling;
    std::printf("frames until every row is listed (ms, rows built):");
    for (std::size_t index = 0; index < filled && index < frames.frames.size(); ++index) {
        std::printf(" %.1f/%d", frames.frames[index].ms, frames.frames[index].rows);
        filling.push_back(frames.frames[index].ms);
    }
    std::printf("\n");
    if (!filling.empty()) {
        std::sort(filling.begin(), filling.end());
        double sum = 0;
        for (const double ms : filling) {
            sum += ms;
        }
        std::printf("those frames: %zu, median %.1f ms, longest %.1f ms, sum %.1f ms\n", filling.size(),
                    filling[filling.size() / 2], filling.back(), sum);
    }
    window.unset_child();
    delete sidebar;
    return 0;
}
