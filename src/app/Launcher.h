#pragma once

#include <gio/gio.h>

#include <optional>

namespace quillet::Launcher {

// The application's name on the session bus.
constexpr const char* kApplicationID = "com.dornfeld.quillet";

// One instance per session; the running one takes links and files.
constexpr auto kApplicationFlags
    = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN);

// The application's own program, which a launch starts from the folder of
// the launcher (bin/quillet).
constexpr const char* kApplicationProgram = "quillet-app";

// A launch while the application runs in the session: hands the arguments
// to the running instance over the session bus, as the application itself
// would, and answers its exit status. It runs on GIO alone: the launcher
// links neither GTK nor WebKit, whose loading (the dynamic linker binding
// some hundred libraries) took most of a hand-over's time. Nothing when no
// instance runs or in a check run (NativeRun::isCheck: a self-check or the
// package verification must run and answer in its own process): then the
// launch starts the application.
std::optional<int> handOver(int argc, char* argv[]);

// Replaces this process with the application, with the same arguments;
// returns only when it could not be started, with the exit status to end
// with.
int startApplication(char* argv[]);

} // namespace quillet::Launcher
