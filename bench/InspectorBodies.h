#pragma once

// A live review on the real engine whose inspector shows one body: a review
// thread's comment served by the fixture hosting backend, or a local draft
// saved through the engine. What the hostile-Markdown benchmark measures
// for the Threads and Drafts tabs.

#include "BenchAgent.h"
#include "BenchEngine.h"

#include "agent/TranscriptText.h"
#include "core/MainLoop.h"
#include "discussion/DraftsPanel.h"
#include "discussion/ReviewInspector.h"
#include "discussion/ThreadsPanel.h"
#include "engine/EngineLimits.h"
#include "review/ReviewModel.h"

#include <gtkmm/window.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::bench {

class InspectorBodies {
public:
    using Tab = ReviewDataModel::Tab;
    using Resource = ReviewDataModel::Resource;

    // None, after saying why, when the review does not load.
    static std::unique_ptr<InspectorBodies> start()
    {
        auto bodies = std::unique_ptr<InspectorBodies>(new InspectorBodies());
        bodies->m_root = makeTempDir();
        makePullRequest(bodies->m_root);
        {
            std::ifstream in(bodies->m_root + "/hosting.json");
            bodies->m_hosting = nlohmann::json::parse(in);
        }
        bodies->m_client = EngineClient::create(hostEnginePath(), bodies->m_root + "/data");
        const std::string repoId
            = blockOn(request(bodies->m_client, "add_repo", {{"path", bodies->m_root + "/repo"}}))["id"];
        ReviewSnapshot placeholder;
        placeholder.scope.key = "placeholder";
        placeholder.diff.scopeKey = "placeholder";
        bodies->m_review = ReviewModel::create(placeholder, bodies->m_client, ReviewPreferences::makeNonPersisting());
        const ReviewWindowKey key{repoId, 1};
        bodies->m_review->setWindowKey(key);
        blockOn(bodies->m_review->loadReviewWindow(key));
        if (!bodies->m_review->live()) {
            std::cerr << "the pull request did not load: "
                      << bodies->m_review->error().value_or(bodies->m_review->status()) << "\n";
            return nullptr;
        }
        return bodies;
    }

    ~InspectorBodies()
    {
        m_review->windowWillClose();
        m_client->stop(false);
        blockOn(m_client->whenStopped());
        run({"rm", "-rf", m_root}, "/");
    }

    InspectorBodies(const InspectorBodies&) = delete;
    InspectorBodies& operator=(const InspectorBodies&) = delete;

    // The pull request's one review thread, on its changed file, holds one
    // comment of `body`; the review's threads are loaded again.
    void serveThread(const std::string& body)
    {
        serveThreads(nlohmann::json::array({thread("t1", 1, body)}));
        m_review->details()->setExpanded("t1", true);
    }

    // A thread of one comment of `body` on line `line` of the changed file.
    static nlohmann::json thread(const std::string& id, int line, const std::string& body)
    {
        return {
            {"id", id},
            {"path", "a.txt"},
            {"line", line},
            {"side", "RIGHT"},
            {"isResolved", false},
            {"isOutdated", false},
            {"comments",
             nlohmann::json::array(
                 {{{"id", id + "-c1"}, {"author", "octo"}, {"body", body}, {"createdAt", "2026-01-01T03:30:00Z"}}})}};
    }

    // The pull request's review threads become `threads`, loaded again.
    void serveThreads(const nlohmann::json& threads)
    {
        hostThreads(threads);
        reloadThreads();
    }

    // The hosting backend serves `threads` from its next answer on; the
    // review loads them with reloadThreads().
    void hostThreads(const nlohmann::json& threads)
    {
        m_hosting["repos"]["acme/bench"]["pulls"][0]["threads"] = threads;
        std::ofstream(m_root + "/hosting.json") << m_hosting.dump();
    }

    void reloadThreads() { reload(Resource::threads); }

    const std::shared_ptr<ReviewModel>& review() const { return m_review; }

    // Replaces the review's drafts with one of `body`, saved through the
    // engine as a client outside the application could (the application's
    // own requests stop at 64 KiB). The engine's refusal when it does not
    // take it.
    std::optional<std::string> saveDraft(const std::string& body)
    {
        for (const auto& draft : m_review->details()->drafts()) {
            blockOn(request(m_client, "delete_draft", {{"id", draft.id}}));
        }
        auto& limits = EngineLimits::current();
        const std::size_t kept = limits.requestBytes;
        limits.requestBytes = body.size() + 4096;
        std::optional<std::string> refusal;
        try {
            blockOn(request(m_client, "create_draft",
                            {{"scopeKey", m_review->snapshot().scope.key},
                             {"path", "a.txt"},
                             {"line", 1},
                             {"side", "RIGHT"},
                             {"body", body}}));
        } catch (const EngineFailure& failure) {
            refusal = failure.message();
        }
        limits.requestBytes = kept;
        reload(Resource::drafts);
        return refusal;
    }

    // A fresh window of the inspector, on its Agent tab.
    void openWindow()
    {
        m_review->details()->setTab(Tab::agent);
        m_window = std::make_unique<Gtk::Window>();
        m_window->set_default_size(360, 900);
        m_inspector = Gtk::make_managed<ReviewInspector>(m_review);
        m_window->set_child(*m_inspector);
        m_window->present();
        runMainLoopUntil([&] { return m_window->get_mapped(); }, std::chrono::seconds(10));
        int frames = 0;
        const guint tick = m_window->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
            ++frames;
            return true;
        });
        runMainLoopUntil([&] { return frames >= 3; }, std::chrono::seconds(10));
        m_window->remove_tick_callback(tick);
    }

    void closeWindow()
    {
        m_window->close();
        m_window.reset();
        m_inspector = nullptr;
        int turns = 0;
        runMainLoopUntil([&] { return ++turns > 20; }, std::chrono::seconds(10));
    }

    // Opens `tab`, as the reviewer's click does.
    void showTab(Tab tab) { m_review->details()->setTab(tab); }

    Gtk::Window& window() { return *m_window; }

    // The Markdown views under the inspector's panel of `tab`.
    std::vector<TranscriptText*> markdownViews(Tab tab)
    {
        std::vector<TranscriptText*> views;
        if (m_inspector == nullptr) {
            return views;
        }
        Gtk::Widget* panel = nullptr;
        switch (tab) {
        case Tab::threads:
            panel = &m_inspector->threads();
            break;
        case Tab::drafts:
            panel = &m_inspector->drafts();
            break;
        default:
            return views;
        }
        std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& widget) {
            if (auto* view = dynamic_cast<TranscriptText*>(&widget)) {
                views.push_back(view);
                return;
            }
            for (auto* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling()) {
                visit(*child);
            }
        };
        visit(*panel);
        return views;
    }

private:
    InspectorBodies() = default;

    void reload(Resource resource)
    {
        blockOn(m_review->details()->refresh(resource));
        runMainLoopUntil([&] { return m_review->details()->loading().empty(); }, std::chrono::seconds(120));
    }

    std::string m_root;
    nlohmann::json m_hosting;
    std::shared_ptr<EngineClient> m_client;
    std::shared_ptr<ReviewModel> m_review;
    std::unique_ptr<Gtk::Window> m_window;
    ReviewInspector* m_inspector = nullptr;
};

} // namespace quillet::bench
