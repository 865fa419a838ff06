#pragma once

// What the reply and submission sheet tests share: the engine's answers to
// a sheet's one write, and the closing a sheet refuses while it waits.

#include "core/Errors.h"
#include "review/ScriptedRequest.h"
#include "support/ShortcutPress.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <string>

namespace quillet::test {

// How the engine answers the write in flight (request 0).
enum class WriteAnswer {
    // Left in flight.
    none,
    succeeded,
    // Refused before anything was written: the sheet may try again.
    refused,
    // The link broke: nobody knows whether it was written.
    lost,
};

inline void answerWrite(ScriptedRequest& engine, WriteAnswer answer, const nlohmann::json& written,
                        const std::string& refusal)
{
    switch (answer) {
    case WriteAnswer::none:
        break;
    case WriteAnswer::succeeded:
        engine.succeed(0, written);
        break;
    case WriteAnswer::refused:
        engine.fail(0, std::make_exception_ptr(EngineFailure(refusal, "validation")));
        break;
    case WriteAnswer::lost:
        engine.fail(0, std::make_exception_ptr(EngineFailure("Engine connection closed.")));
        break;
    }
}

// Escape and the window manager's close button both leave the sheet open
// while its write is in flight.
inline void expectCloseRefused(Gtk::Window& sheet)
{
    EXPECT_TRUE(pressOn(sheet, GDK_KEY_Escape, GdkModifierType(0)));
    gboolean kept = FALSE;
    g_signal_emit_by_name(sheet.gobj(), "close-request", &kept);
    EXPECT_TRUE(kept);
    ScriptedRequest::settle();
}

} // namespace quillet::test
