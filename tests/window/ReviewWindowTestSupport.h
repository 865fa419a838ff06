#pragma once

// Review models for the review window's widget tests: offline, on
// preferences that are never stored, with an engine that cannot be reached.

#include "review/ReviewModelTestSupport.h"

#include "review/ReviewModel.h"

#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

// GTK started once per test program. (The web-view helpers have their own
// start; a program includes one of the two.)
inline void startGtk()
{
    static const bool started = [] {
        gtk_init();
        Gtk::init_gtkmm_internals();
        return true;
    }();
    (void)started;
}

inline std::shared_ptr<ReviewModel> offlineModel(const ReviewSnapshot& snapshot)
{
    startGtk();
    return ReviewModel::create(snapshot, unreachableEngine(), ReviewPreferences::makeNonPersisting());
}

inline std::shared_ptr<ReviewModel> offlineModel(const std::vector<std::string>& paths)
{
    return offlineModel(snapshotWith(paths));
}

// Marks `paths` viewed as a sync from the engine would.
inline void markViewed(ReviewModel& model, const std::vector<std::string>& paths,
                       const std::vector<std::string>& changed = {})
{
    ViewedSync sync;
    sync.viewedPaths = paths;
    sync.changedPaths = changed;
    model.applyViewedSync(sync);
}

} // namespace quillet::test
