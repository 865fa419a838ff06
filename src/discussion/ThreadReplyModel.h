#pragma once

#include "core/ReviewThread.h"
#include "core/Task.h"
#include "discussion/ThreadReplyPreview.h"
#include "engine/EngineRequest.h"

#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillet {

// The reply composer of one review window. A reply is posted to GitHub at
// once and cannot be taken back: any failure but a refused request leaves
// the outcome uncertain and blocks posting again from the same composer.
class ThreadReplyModel : public std::enable_shared_from_this<ThreadReplyModel>, public sigc::trackable {
public:
    static std::shared_ptr<ThreadReplyModel> create(EngineRequest request);

    ThreadReplyModel(const ThreadReplyModel&) = delete;
    ThreadReplyModel& operator=(const ThreadReplyModel&) = delete;

    const std::optional<ThreadReplyPreview>& preview() const noexcept { return m_preview; }
    const std::string& body() const noexcept { return m_body; }
    void setBody(std::string body);
    bool submitting() const noexcept { return m_submitting; }
    bool posted() const noexcept { return m_posted; }
    bool uncertain() const noexcept { return m_uncertain; }
    const std::optional<std::string>& error() const noexcept { return m_error; }
    sigc::signal<void()>& signalChanged() noexcept { return m_changed; }

    // Called with the thread a posted reply returned.
    std::function<void(const ReviewThread&)> onReplied;

    // Opens the composer on a new preview, clearing the earlier outcome;
    // ignored while a reply is being posted.
    void open(ThreadReplyPreview preview);
    // Closes the composer only; the outcome stays until it opens again.
    void close();
    // A new snapshot or a closing window: later results are dropped.
    void reviewChanged();
    bool canPost() const;
    Task<void> postButtonTapped();

private:
    explicit ThreadReplyModel(EngineRequest request);
    // The post, holding the model only between its awaits.
    struct Posting;
    void notify() { m_changed.emit(); }

    std::optional<ThreadReplyPreview> m_preview;
    std::string m_body;
    bool m_submitting = false;
    bool m_posted = false;
    bool m_uncertain = false;
    std::optional<std::string> m_error;
    // Renewed by reviewChanged; a post applies its result only while unchanged.
    std::string m_generation;
    EngineRequest m_request;
    sigc::signal<void()> m_changed;
};

} // namespace quillet
