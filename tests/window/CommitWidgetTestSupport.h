#pragma once

// A live review of pull request #7 on the scripted fake engine, with a
// commit catalog, for the commit picker's and the range banner's tests, and
// small readers of a widget tree (what is shown, which button, its state).

#include "review/FakeEngineScenario.h"
#include "review/ReviewModelTestSupport.h"
#include "core/MainLoop.h"
#include "review/ReviewModel.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

// The fixture pull request's head is "head"; "root" has no parent and "merge"
// brings the base branch in.
inline nlohmann::json commitJson(const std::string& sha, const char* parent, bool baseMerge = false)
{
    nlohmann::json commit = {{"sha", sha + "-full-sha"},
                             {"shortSha", sha},
                             {"subject", "subject of " + sha},
                             {"author", "Ann"},
                             {"authoredAt", "2026-01-01T10:00:00Z"},
                             {"baseMerge", baseMerge}};
    if (parent) {
        commit["parent"] = parent;
    }
    return commit;
}

inline std::string fullSha(const std::string& shortSha)
{
    return shortSha == "head" ? "head" : shortSha + "-full-sha";
}

inline nlohmann::json catalogJson(std::optional<nlohmann::json> lastReview = std::nullopt)
{
    nlohmann::json head = commitJson("head", "c3-full-sha");
    head["sha"] = "head";
    nlohmann::json catalog = {{"commits",
                               {commitJson("root", nullptr), commitJson("c1", "root-full-sha"),
                                commitJson("merge", "c1-full-sha", true), commitJson("c3", "merge-full-sha"), head}}};
    if (lastReview) {
        catalog["lastReview"] = *lastReview;
    }
    return catalog;
}

inline nlohmann::json previousReview(std::optional<int> newCommits, bool available = true,
                                     const std::string& commitSha = "c1-full-sha")
{
    nlohmann::json review = {{"commitSha", commitSha},
                             {"submittedAt", "2026-01-02T09:30:00Z"},
                             {"state", "CHANGES_REQUESTED"},
                             {"available", available}};
    if (newCommits) {
        review["newCommits"] = *newCommits;
    }
    return review;
}

inline nlohmann::json rangeDiff(bool baseMergesRemoved)
{
    return {{"result",
             {{"diff", {{"scopeKey", "s1-fixture"}, {"patch", ""}, {"files", nlohmann::json::array()}}},
              {"oldRev", "c1-full-sha"},
              {"baseMergesRemoved", baseMergesRemoved}}}};
}

class CommitWidgetTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }

    // A review loaded from the fake engine, whose catalog load has ended.
    // `listCommits` replaces the engine's answers to "list_commits" (the
    // first of them must be the catalog).
    std::shared_ptr<ReviewModel> liveReview(const nlohmann::json& catalog,
                                            std::optional<nlohmann::json> listCommits = std::nullopt)
    {
        engine.method("list_commits") = listCommits ? *listCommits : nlohmann::json{{"result", catalog}};
        if (!engine.scenario["methods"].contains("get_range_diff")) {
            engine.method("get_range_diff") = rangeDiff(true);
        }
        auto model = ReviewModel::create(snapshotWith({}, "placeholder"), engine.client(),
                                         ReviewPreferences::makeNonPersisting());
        model->setWindowKey(ReviewWindowKey{"repo-1", 7});
        blockOn(model->loadReviewWindow(ReviewWindowKey{"repo-1", 7}));
        EXPECT_TRUE(model->live());
        waitFor([&] { return model->ranges()->catalog().has_value() && !model->ranges()->loadingCatalog(); });
        return model;
    }

    // A review of a snapshot file: never live.
    static std::shared_ptr<ReviewModel> offlineReview()
    {
        return ReviewModel::create(snapshotWith({"a.txt"}), unreachableEngine(),
                                   ReviewPreferences::makeNonPersisting());
    }

    static void waitFor(const std::function<bool()>& done)
    {
        ASSERT_TRUE(runMainLoopUntil(done, std::chrono::seconds(10)));
    }

    FakeEngineScenario engine{"engine-load.json"};
};

// --- Reading a widget tree ----------------------------------------------------

inline void collect(Gtk::Widget& widget, std::vector<Gtk::Widget*>& out)
{
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        out.push_back(child);
        collect(*child, out);
    }
}

inline std::vector<Gtk::Widget*> descendants(Gtk::Widget& root)
{
    std::vector<Gtk::Widget*> out;
    collect(root, out);
    return out;
}

// Visible itself and through every ancestor up to `root`.
inline bool shown(Gtk::Widget& widget, Gtk::Widget& root)
{
    for (Gtk::Widget* w = &widget; w; w = w->get_parent()) {
        if (!w->get_visible()) {
            return false;
        }
        if (w == &root) {
            return true;
        }
    }
    return false;
}

// Texts of the labels shown under `root`, in tree order (button captions
// included).
inline std::vector<std::string> shownTexts(Gtk::Widget& root)
{
    std::vector<std::string> texts;
    for (Gtk::Widget* w : descendants(root)) {
        if (auto* label = dynamic_cast<Gtk::Label*>(w); label && shown(*label, root)) {
            texts.push_back(label->get_text());
        }
    }
    return texts;
}

inline bool showsText(Gtk::Widget& root, const std::string& text)
{
    const auto texts = shownTexts(root);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

inline Gtk::Label* labelWithText(Gtk::Widget& root, const std::string& text)
{
    for (Gtk::Widget* w : descendants(root)) {
        if (auto* label = dynamic_cast<Gtk::Label*>(w); label && label->get_text().raw() == text) {
            return label;
        }
    }
    return nullptr;
}

// The shown button whose caption (or a label inside it) reads `text`.
inline Gtk::Button* shownButton(Gtk::Widget& root, const std::string& text)
{
    for (Gtk::Widget* w : descendants(root)) {
        auto* button = dynamic_cast<Gtk::Button*>(w);
        if (!button || !shown(*button, root)) {
            continue;
        }
        if (button->get_label().raw() == text) {
            return button;
        }
        for (Gtk::Widget* inner : descendants(*button)) {
            if (auto* label = dynamic_cast<Gtk::Label*>(inner); label && label->get_text().raw() == text) {
                return button;
            }
        }
    }
    return nullptr;
}

// What a pointer click does: nothing on a disabled button.
inline void click(Gtk::Button& button)
{
    if (button.is_sensitive()) {
        g_signal_emit_by_name(button.gobj(), "clicked");
    }
}

inline bool accessibleLabelIs(Gtk::Widget& widget, const std::string& text)
{
    char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                        text.c_str());
    const bool same = mismatch == nullptr;
    g_free(mismatch);
    return same;
}

inline bool accessibleValueIs(Gtk::Widget& widget, const std::string& text)
{
    char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget.gobj()),
                                                        GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, text.c_str());
    const bool same = mismatch == nullptr;
    g_free(mismatch);
    return same;
}

} // namespace quillet::test
