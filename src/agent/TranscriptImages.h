#pragma once

#include "core/Cancellation.h"
#include "core/Task.h"

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/picture.h>
#include <gtkmm/spinner.h>

#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace quillet {

// What an image request ended with: the last response's status and address
// (after the redirects followed) and its body.
struct ImageResponse {
    unsigned status = 0;
    std::string finalUrl;
    std::string body;
    // The last response redirects to an address fetched only on the
    // reviewer's click, and was not followed.
    bool redirectNeedsApproval = false;
};

// Turning an image response into a bounded thumbnail.
struct TranscriptImageData {
    // 10 MiB; a body of exactly this size still decodes.
    static constexpr std::size_t kMaximumBytes = 10485760;
    static constexpr int kMaximumSide = 1024;
    // The most pixels an image may declare. Most formats are decoded at
    // their full size before they are scaled down (a few kilobytes of PNG
    // can declare 30000 × 30000 pixels, gigabytes once decoded), so larger
    // ones are refused as soon as their header is read.
    static constexpr long long kMaximumPixels = 25'000'000;

    // The thumbnail of a successful https response whose body is an image
    // within the size caps, at most 1024 pixels on its longer side and with
    // the image's orientation applied; empty otherwise.
    static Glib::RefPtr<Gdk::Pixbuf> decode(const ImageResponse& response);

    // Only the decoding steps; touches nothing of the main loop, so it runs
    // on a worker thread. Null when the bytes are no image.
    static std::shared_ptr<GdkPixbuf> decodePixels(const std::string& body);

    // Whether the response may be decoded at all (status, address, size).
    static bool acceptable(const ImageResponse& response);
};

// The image request: a session of its own without cookies, credentials or
// cache, "Accept: image/*", 20 seconds in all, redirects followed only to
// allowed addresses, and a body that stops being read as soon as it passes
// the size cap. A body left unread is never read on to its end: a server
// may send one without end.
struct TranscriptImageFetch {
    // Whether the reviewer asked for the image. Without their approval a
    // redirect is followed only to the hosts whose images load by
    // themselves: another host would learn that the reviewer is reading.
    enum class Consent { automatic, approved };

    // None when the request failed, timed out or its body passed the cap;
    // a CancellationError when `cancel` was cancelled. `url` must be allowed.
    static Task<std::optional<ImageResponse>> fetch(std::string url, CancellationToken cancel, Consent consent);

    // Certificates the tests' local https server is signed with; none (the
    // system's) in the application.
    static GTlsDatabase*& testTlsDatabase();
};

// An image of the Markdown view: the thumbnail, at most 240 pixels high;
// "Loading image…" while it loads; the alt text (or "Image unavailable")
// when it has no allowed address or failed; and, for an allowed address off
// the hosting service's image hosts (or one that redirects off them), a
// "Load image" button that fetches it on the reviewer's click. A load runs while the widget is mapped and is
// cancelled, leaving no failure behind, when it is unmapped or its source
// changes.
class TranscriptImage : public Gtk::Box {
public:
    enum class State { idle, asking, loading, shown, failed };

    TranscriptImage(std::optional<std::string> source, std::string alt);
    ~TranscriptImage() override;

    // A changed source starts over; the same one keeps what was loaded.
    void setSource(std::optional<std::string> source, std::string alt);

    State state() const noexcept { return m_state; }
    // The allowed address, if any.
    const std::optional<std::string>& url() const noexcept { return m_url; }
    Gtk::Button& loadButton() noexcept { return m_loadButton; }
    Glib::RefPtr<Gdk::Pixbuf> image() const { return m_image; }

private:
    static Task<void> load(std::weak_ptr<TranscriptImage*> self, std::string url, CancellationToken cancel,
                           TranscriptImageFetch::Consent consent);
    void begin();
    void cancelLoad();
    void finished(Glib::RefPtr<Gdk::Pixbuf> image);
    void ask();
    void show(State state);

    std::optional<std::string> m_source;
    std::string m_alt;
    std::optional<std::string> m_url;
    State m_state = State::idle;
    // The reviewer asked for an image off the automatic hosts.
    bool m_approved = false;
    Glib::RefPtr<Gdk::Pixbuf> m_image;
    CancellationToken m_cancel;
    // Lets a finished load find the widget, or find it gone.
    std::shared_ptr<TranscriptImage*> m_alive;

    Gtk::Picture m_picture;
    Gtk::Box m_loading{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Spinner m_spinner;
    Gtk::Box m_label{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label m_placeholder;
    Gtk::Button m_loadButton{"Load image"};
};

} // namespace quillet
