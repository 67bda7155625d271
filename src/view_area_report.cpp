// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// view-area-report: prints the view areas that the device's view-area service
// exports, as one titled section of a plain-text report.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>

#include "view_area_section.h"

namespace {

int fail(const char *context, const char *message)
{
    fprintf(stderr, "%s%s%s\n", context, ": ", message);
    return EXIT_FAILURE;
}

// A closed standard stream would be handed out again as the bus socket, and
// the report written onto the bus. Park an unwritable descriptor there
// instead, so that writes to it fail with EBADF.
void hold_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

int main()
{
    hold_standard_streams();

    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (error)
        return fail("Failed to get dbus connection", error->message);

    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, "com.norq.ViewArea1", "/com/norq/ViewArea1",
        "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (error)
        return fail("Failed to get view area configuration", error->message);

    g_autoptr(GVariant) objects = take_view_area_objects(reply, &error);
    // The rest of the run needs nothing from the bus.
    g_clear_pointer(&reply, g_variant_unref);
    g_clear_object(&connection);
    if (error)
        return fail("Failed to get view area configuration", error->message);
    if (!objects)
        return EXIT_SUCCESS;

    // GIO ignores SIGPIPE for its sockets; a reader that goes away should
    // end the report the way it ends any other tool.
    signal(SIGPIPE, SIG_DFL);
    print_view_area_section(stdout, objects);
    g_clear_pointer(&objects, g_variant_unref);
    if (fflush(stdout) != 0 || ferror(stdout))
        return fail("Failed to write view area configuration", g_strerror(errno));
    return EXIT_SUCCESS;
}
