/*
 * Remembers a window's size and maximised state as a small JSON object under a name in the
 * settings store. Autosaving first applies a stored frame, then writes the current one when the
 * window is asked to close or is hidden. An entry that fails a check counts as absent, and the
 * window keeps the size it was given.
 */
#include "app/WindowFrame.h"

#include "core/SettingsStore.h"

#include <gtkmm/window.h>
#include <nlohmann/json.hpp>

namespace quillet {

namespace {

// Sizes beyond this are not a frame any screen shows; a corrupted entry
// must not ask for a giant window.
constexpr int kLargestSide = 32768;

} // namespace

std::optional<WindowFrame> WindowFrame::read(SettingsStore& store, const std::string& name)
{
    const auto text = store.get(name);
    if (!text) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and is refused by the next check.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto width = json.find("width");
    const auto height = json.find("height");
    if (width == json.end() || height == json.end() || !width->is_number_integer() || !height->is_number_integer()) {
        return std::nullopt;
    }
    WindowFrame frame;
    frame.width = width->get<int>();
    frame.height = height->get<int>();
    const auto maximized = json.find("maximized");
    // A missing or non-boolean flag does not spoil the entry: its size is still used, unmaximised.
    frame.maximized = maximized != json.end() && maximized->is_boolean() && maximized->get<bool>();
    if (frame.width <= 0 || frame.height <= 0 || frame.width > kLargestSide || frame.height > kLargestSide) {
        return std::nullopt;
    }
    return frame;
}

void WindowFrame::write(SettingsStore& store, const std::string& name) const
{
    store.set(name, nlohmann::json{{"width", width}, {"height", height}, {"maximized", maximized}}.dump());
}

WindowFrame WindowFrame::of(const Gtk::Window& window)
{
    WindowFrame frame;
    // A window's default size follows its unmaximised size as it is resized.
    window.get_default_size(frame.width, frame.height);
    frame.maximized = window.is_maximized();
    return frame;
}

void WindowFrame::applyTo(Gtk::Window& window) const
{
    window.set_default_size(width, height);
    if (maximized) {
        window.maximize();
    }
}

void WindowFrame::autosave(Gtk::Window& window, const std::string& name, SettingsStore& store)
{
    if (const auto frame = read(store, name)) {
        frame->applyTo(window);
    }
    // Window and store are captured by reference, so the store must live as long as the window can
    // still close or hide.
    auto save = [&window, name, &store] {
        const auto frame = of(window);
        // A size that read would refuse is not written, so the last usable entry stays.
        if (frame.width > 0 && frame.height > 0) {
            frame.write(store, name);
        }
    };
    window.signal_close_request().connect(
        [save] {
            // Returning false lets the close go on.
            save();
            return false;
        },
        false);
    window.signal_hide().connect(save);
}

} // namespace quillet
