// The workspace's construction, its one-time start-up when the browser window
// first shows, and the preview: the sample review and snapshot files.

#include "app/NativeWorkspace.h"

#include "app/Alert.h"
#include "app/AppResources.h"
#include "app/OpenPRLinkPanel.h"
#include "app/ProcessExit.h"
#include "app/WindowRecord.h"
#include "core/Errors.h"
#include "core/NativeRun.h"
#include "core/RunInWorker.h"

#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/window.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>

namespace quillet {

namespace {

// Locates and reads the file afresh on each call: at construction when no sample was handed in,
// and again for each use of the sample button. A failure is thrown to the caller, and both callers
// catch it.
ReviewSnapshot readSample()
{
    const std::string directory = AppResources::directory();
    return ReviewSnapshot::load(Glib::build_filename(directory, "sample-review.json"));
}

// An optional sign and base-10 digits, nothing else.
std::optional<std::int64_t> parseNumber(const std::string& text)
{
    std::string_view digits = text;
    bool negative = false;
    // The sign is taken off by hand because std::from_chars accepts a leading minus but no plus.
    // "+42" leaves "42", while "-" alone leaves nothing and is refused below.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    // Without this pass from_chars would accept a second minus: "--5" has become "-5" by now and
    // is refused at its first character. Spaces and trailing text, as in "12a", are refused here
    // too.
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone still fail when they exceed the 64-bit range, as 9223372036854775808 does. Only
    // the magnitude is read, so the negation below cannot overflow, and the lowest 64-bit value is
    // refused even with its minus.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The opening as detached work: its outcome is shown by the opening itself.
Task<void> whenOpened(Task<bool> opening)
{
    co_await std::move(opening);
}

} // namespace

// An unreadable sample does not stop construction: the error text is kept for startupError() and
// the preview starts on the placeholder. The engine is set before the body runs because the
// preview and the browser model are both created with it.
NativeWorkspace::NativeWorkspace(std::shared_ptr<EngineClient> engine, std::optional<ReviewSnapshot> sample)
    : m_engine(engine ? std::move(engine) : EngineClient::shared())
{
    ReviewSnapshot snapshot;
    if (sample) {
        snapshot = std::move(*sample);
    } else {
        try {
            snapshot = readSample();
        } catch (...) {
            m_startupError = describeError(std::current_exception());
            snapshot = unavailableSnapshot();
        }
    }
    m_preview = ReviewModel::create(std::move(snapshot), m_engine);
    m_browser = PRBrowserModel::create(m_engine);
    std::weak_ptr<bool> alive = m_alive;
    // The browser model is shared and may outlive the workspace, so its callback keeps a weak
    // liveness flag beside the raw pointer and does nothing once the flag has expired.
    m_browser->openReview = [this, alive](ReviewWindowKey key) {
        if (alive.lock()) {
            requestOpen(key);
        }
    };
}

Task<void> NativeWorkspace::startedBrowser(std::vector<std::string> arguments)
{
    return runStartedBrowser(this, m_alive, std::move(arguments));
}

Task<void> NativeWorkspace::runStartedBrowser(NativeWorkspace* self, std::weak_ptr<bool> alive,
                                              std::vector<std::string> arguments)
{
    if (self->m_started) {
        co_return;
    }
    // Set before the first suspension, so a second start task that arrives while the first is
    // still connecting returns at once.
    self->m_started = true;

    // This mode swaps the browser for the preview and ends before any connection, pending link or
    // --repo handling.
    if (NativeRun::hasFlag(arguments, "--smoke-test")) {
        if (auto browser = self->browserWindow()) {
            browser->hide();
        }
        if (self->openPreview) {
            self->openPreview();
        }
        co_return;
    }

    const bool windowsCheck = NativeRun::hasFlag(arguments, "--windows-smoke-test");
    if (windowsCheck) {
        const auto browser = self->browserWindow();
        // Records are asked for a live window, since a record can remain after its window is gone.
        // The check comes before links and --repo are handled, because those may open review
        // windows themselves.
        bool reviewShown = false;
        for (const auto& [model, record] : self->m_windows) {
            reviewShown = reviewShown || record->live() != nullptr;
        }
        if (!browser || !browser->is_visible() || reviewShown) {
            ProcessExit::fail("FAIL: launch did not start in a separate PR browser.");
        }
        std::cout << "PASS: launch opened the PR browser without a review window" << std::endl;
    }

    auto browser = self->m_browser;
    // The local shared pointer keeps the browser model alive over the waits, even if the workspace
    // goes. The started flag is set before connect() is awaited, so a check made meanwhile already
    // sees it.
    if (!browser->started()) {
        browser->setStarted(true);
        co_await browser->connect();
        if (!alive.lock()) {
            co_return;
        }
    }
    co_await self->processPendingLinks();
    if (!alive.lock()) {
        co_return;
    }

    const auto path = NativeRun::valueAfter(arguments, "--repo");
    if (!path) {
        co_return;
    }
    const auto numberText = NativeRun::valueAfter(arguments, "--pr");
    if (!numberText) {
        co_return;
    }
    const auto number = parseNumber(*numberText);
    // Both options are checked before a clone is added: --repo with "--pr 0" or "--pr abc" ends
    // here and leaves the browser's repositories as they were.
    if (!number || *number < 1) {
        co_return;
    }
    const auto repoID = co_await browser->addClone(*path);
    if (!alive.lock() || !repoID) {
        co_return;
    }
    co_await browser->refreshPRsButtonTapped();
    if (!alive.lock()) {
        co_return;
    }
    const ReviewWindowKey key{*repoID, *number};
    self->m_initialReviewKey = key;
    if (windowsCheck) {
        std::cout << "CHECK: browser opening PR #" << *number << std::endl;
    }
    // The clone added above, not whichever repository the browser has
    // selected by now: the reviewer may have picked another one meanwhile.
    if (browser->openReview) {
        browser->openReview(key);
    }
}

void NativeWorkspace::openSampleButtonTapped()
{
    // The file is read before replaceSnapshot() is entered, so a failed read leaves the present
    // snapshot in place and only sets the error. The preview is opened in both cases.
    try {
        m_preview->replaceSnapshot(readSample(), "Sample review", false);
    } catch (...) {
        m_preview->setError(describeError(std::current_exception()));
    }
    if (openPreview) {
        openPreview();
    }
}

void NativeWorkspace::openSnapshotButtonTapped(Gtk::Window* parent)
{
    auto chooser
        = Gtk::FileChooserNative::create(kSnapshotPanelMessage, Gtk::FileChooser::Action::OPEN, "Open", "Cancel");
    if (parent != nullptr) {
        chooser->set_transient_for(*parent);
    }
    chooser->set_modal(true);
    auto filter = Gtk::FileFilter::create();
    filter->set_name("JSON");
    filter->add_mime_type("application/json");
    filter->add_suffix("json");
    chooser->add_filter(filter);
    std::weak_ptr<bool> alive = m_alive;
    // The chooser keeps itself alive through its own handler until answered.
    chooser->signal_response().connect([this, alive, chooser, parent](int response) mutable {
        // Resetting the captured pointer breaks the cycle between the chooser and its handler,
        // which would otherwise never be freed. The local copy keeps the chooser alive until the
        // handler returns.
        auto keep = chooser;
        chooser.reset();
        if (!alive.lock() || response != static_cast<int>(Gtk::ResponseType::ACCEPT)) {
            return;
        }
        const auto file = keep->get_file();
        if (!file || file->get_path().empty()) {
            return;
        }
        spawn(whenOpened(openSnapshotFile(file->get_path(), parent)));
    });
    chooser->show();
}

Task<bool> NativeWorkspace::openSnapshotFile(std::string path, Gtk::Window* parent)
{
    return runOpenSnapshotFile(this, m_alive, std::move(path), parent);
}

Task<bool> NativeWorkspace::runOpenSnapshotFile(NativeWorkspace* self, std::weak_ptr<bool> alive, std::string path,
                                                Gtk::Window* parent)
{
    // The file is read and checked on a worker: a snapshot may be 100 MB,
    // and the main loop must keep drawing and answering meanwhile.
    const std::uint64_t opening = ++self->m_snapshotOpening;
    // The parent may close while the file is read; the alert then goes over
    // the active window.
    std::unique_ptr<GWeakRef, void (*)(GWeakRef*)> parentRef(new GWeakRef, [](GWeakRef* ref) {
        g_weak_ref_clear(ref);
        delete ref;
    });
    // A GWeakRef must stay at one address once initialised, hence the heap allocation. A null
    // parent gives a reference that later resolves to null.
    g_weak_ref_init(parentRef.get(), parent != nullptr ? parent->gobj() : nullptr);

    auto read = [path] {
        return ReviewSnapshot::load(path);
    };
    Task<ReviewSnapshot> reading = runInWorker(std::move(read));
    std::optional<ReviewSnapshot> snapshot;
    std::string failure;
    // A failure is only noted here and shown after the check below, so a superseded file that
    // fails raises no alert.
    try {
        ReviewSnapshot loaded = co_await std::move(reading);
        snapshot.emplace(std::move(loaded));
    } catch (const DecodingError&) {
        // The parser's own words name bytes and fields, not what the user
        // can do about them.
        failure = "The file is not a review snapshot: it is not JSON, or not in the form Quillet saves "
                  "snapshots in.";
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    // Only the latest choice counts: an earlier, slower file is dropped.
    if (!alive.lock() || opening != self->m_snapshotOpening) {
        co_return false;
    }
    if (!snapshot) {
        // g_weak_ref_get returns a strong reference or null, so the window cannot be freed while
        // the alert is put over it. The matching unref follows show().
        GObject* stillOpen = static_cast<GObject*>(g_weak_ref_get(parentRef.get()));
        Gtk::Window* over = stillOpen != nullptr ? Glib::wrap(GTK_WINDOW(stillOpen)) : nullptr;
        Alert alert;
        alert.message = "Couldn\u2019t Open \u201c" + std::string(Glib::path_get_basename(path)) + "\u201d";
        alert.informativeText = failure;
        alert.show(over);
        if (stillOpen != nullptr) {
            g_object_unref(stillOpen);
        }
        co_return false;
    }
    std::string name = Glib::path_get_basename(path);
    // Drops the last extension only: "review.json" gives "review" and "a.b.json" gives "a.b",
    // while ".json" stays whole because its dot is at position 0.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    self->m_preview->replaceSnapshot(std::move(*snapshot), name, false);
    if (self->openPreview) {
        self->openPreview();
    }
    co_return true;
}

} // namespace quillet
