#include "app/Launcher.h"

#include "core/NativeRun.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

// The bare application a launch hands its arguments over with. It sends
// what a GTK application sends besides the arguments: the desktop's
// startup notification id, with which the running instance may bring its
// window forward.
struct QuilletHandOver {
    GApplication parent;
};

struct QuilletHandOverClass {
    GApplicationClass parent;
};

G_DEFINE_TYPE(QuilletHandOver, quillet_hand_over, G_TYPE_APPLICATION)

static void quillet_hand_over_add_platform_data(GApplication* application, GVariantBuilder* builder)
{
    const auto* parent = G_APPLICATION_CLASS(quillet_hand_over_parent_class);
    if (parent->add_platform_data != nullptr) {
        parent->add_platform_data(application, builder);
    }
    const char* startup = g_getenv("DESKTOP_STARTUP_ID");
    if (startup != nullptr && g_utf8_validate(startup, -1, nullptr)) {
        g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
    }
}

static void quillet_hand_over_class_init(QuilletHandOverClass* type)
{
    G_APPLICATION_CLASS(type)->add_platform_data = quillet_hand_over_add_platform_data;
}

static void quillet_hand_over_init(QuilletHandOver*)
{
}

namespace quillet::Launcher {

std::optional<int> handOver(int argc, char* argv[])
{
    if (NativeRun::isCheck(std::vector<std::string>(argv, argv + argc))) {
        return std::nullopt;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return std::nullopt;
    }
    // Only asked of the bus: a first launch must not register twice.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kApplicationID), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean running = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &running);
        g_variant_unref(reply);
    }
    std::optional<int> status;
    if (running) {
        auto* application = G_APPLICATION(g_object_new(quillet_hand_over_get_type(), "application-id", kApplicationID,
                                                       "flags", kApplicationFlags, nullptr));
        // The running instance may have ended meanwhile; then this one let
        // go of the name again and the application starts after all.
        if (g_application_register(application, nullptr, nullptr) && g_application_get_is_remote(application)) {
            status = g_application_run(application, argc, argv);
        }
        g_object_unref(application);
    }
    g_object_unref(bus);
    return status;
}

int startApplication(char* argv[])
{
    // The arguments go on untouched, the program's name with them: the
    // application reads its mode from them and takes its name from the first.
    std::string program = kApplicationProgram;
    if (gchar* self = g_file_read_link("/proc/self/exe", nullptr)) {
        gchar* folder = g_path_get_dirname(self);
        gchar* path = g_build_filename(folder, kApplicationProgram, nullptr);
        program = path;
        g_free(path);
        g_free(folder);
        g_free(self);
        execv(program.c_str(), argv);
    } else {
        execvp(program.c_str(), argv);
    }
    const int error = errno;
    g_printerr("Couldn't start %s: %s\n", program.c_str(), g_strerror(error));
    return 127;
}

} // namespace quillet::Launcher
