/*
 * Builds the review data and the window that the inspector's widget tests share. The JSON builders
 * return single thread, comment, draft and note records, which a test puts into the fake engine's
 * lists before it calls load. That call starts from a placeholder snapshot with no files, blocks
 * until the window's review has loaded, then runs the main loop until the details model has
 * nothing left to load. The resulting model is shared with an InspectorWindow, which presents the
 * inspector and settles its widgets so that a test can read them at once.
 */
#pragma once

// Review models for the inspector's widget tests: an offline one on a
// snapshot, and a live one loaded through the scripted fake engine whose
// discussion lists a test fills in, with the inspector in a window of the
// pane's width.

#include "InspectorTestSupport.h"
#include "review/FakeEngineScenario.h"

#include "discussion/ReviewInspector.h"
#include "core/MainLoop.h"
#include "review/ReviewModel.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>

namespace quillet::test {

using Json = nlohmann::json;

// A snapshot of pull request 7 of repo-1 whose diff lists `paths`.
inline ReviewSnapshot snapshotOf(const std::vector<std::string>& paths, const std::string& key = "s1-offline")
{
    ReviewSnapshot snapshot;
    snapshot.scope = ReviewScope{key, "repo-1", 7, "base", "head", "merge-base"};
    // The diff carries the same key as the scope, so the two halves of the snapshot agree on which
    // review they belong to.
    snapshot.diff.scopeKey = key;
    for (const auto& path : paths) {
        DiffFile file;
        file.path = path;
        file.status = "modified";
        file.additions = 1;
        snapshot.diff.files.push_back(file);
    }
    return snapshot;
}

inline Json threadJson(const std::string& id, const std::string& path, std::optional<int> line, bool resolved,
                       bool outdated, Json comments)
{
    Json thread = {{"id", id},
                   {"path", path},
                   {"side", "RIGHT"},
                   {"isResolved", resolved},
                   {"isOutdated", outdated},
                   {"comments", std::move(comments)}};
    // A thread without a line has no "line" key at all, rather than a null one.
    if (line) {
        thread["line"] = *line;
    }
    return thread;
}

inline Json commentJson(const std::string& id, const std::string& author, const std::string& body,
                        const std::string& createdAt = "2026-01-01T03:30:00Z")
{
    return {{"id", id}, {"author", author}, {"body", body}, {"createdAt", createdAt}};
}

// The default scope key here differs from the "s1-offline" default of snapshotOf, so a test that
// combines the two passes a key explicitly when they have to match.
inline Json draftJson(const std::string& id, const std::string& path, int line, const std::string& body,
                      const std::string& scopeKey = "s1-fixture", const std::string& authorType = "reviewer")
{
    return {{"id", id},
            {"scopeKey", scopeKey},
            {"path", path},
            {"line", line},
            {"side", "RIGHT"},
            {"body", body},
            {"authorType", authorType},
            {"state", "local_draft"},
            {"createdAt", "2026-01-01T00:00:00Z"}};
}

inline Json noteJson(const std::string& id, const std::string& path, int line, const std::string& body, bool done,
                     bool anchored = true)
{
    Json note = {{"id", id},      {"repoId", "repo-1"},
                 {"prNumber", 7}, {"path", path},
                 {"line", line},  {"side", "RIGHT"},
                 {"body", body},  {"commitSha", "head"},
                 {"done", done},  {"createdAt", "2026-01-01T00:00:00Z"}};
    // An unanchored note still has its "line"; only the "anchor" object is left out.
    if (anchored) {
        note["anchor"] = {{"line", line}};
    }
    return note;
}

// The inspector of `model` in a window of the pane's ideal width.
class InspectorWindow {
public:
    explicit InspectorWindow(std::shared_ptr<ReviewModel> model)
    {
        // GTK has to be initialised before the first widget is constructed.
        ensureGtk();
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(310, 900);
        inspector = Gtk::make_managed<ReviewInspector>(std::move(model));
        window->set_child(*inspector);
        window->present();
        settle();
    }
    ~InspectorWindow()
    {
        // The main loop is drained last, so that work queued by closing and destroying the window
        // runs here and not in the next test.
        window->close();
        window.reset();
        drainMainLoop();
    }
    InspectorWindow(const InspectorWindow&) = delete;
    InspectorWindow& operator=(const InspectorWindow&) = delete;

    void settle() { settleWidgets(*window); }

    std::unique_ptr<Gtk::Window> window;
    // Borrowed: the inspector is a managed child, so it dies with the window.
    ReviewInspector* inspector = nullptr;
};

// A live review of src/size.cpp and README.md on the fake engine.
class FakeLiveReview : public testing::Test {
protected:
    std::shared_ptr<ReviewModel> load()
    {
        ensureGtk();
        model = ReviewModel::create(snapshotOf({}, "placeholder"), engine.client(),
                                    ReviewPreferences::makeNonPersisting());
        model->setWindowKey(ReviewWindowKey{"repo-1", 7});
        blockOn(model->loadReviewWindow(ReviewWindowKey{"repo-1", 7}));
        runUntil([&] { return model->details()->loading().empty(); }, 10);
        return model;
    }

    void TearDown() override
    {
        // The model is null when a test never called load.
        if (model) {
            model->windowWillClose();
        }
    }

    // Declared before the model, so it is destroyed after the fixture's own reference to the model
    // is dropped.
    FakeEngineScenario engine{"engine-load.json"};
    std::shared_ptr<ReviewModel> model;
};

} // namespace quillet::test
