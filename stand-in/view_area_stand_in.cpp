// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The stand-in view-area service: it plays the device's service on any bus
// for the tests and the demo. It owns the service's name and answers
// GetManagedObjects with a reply read from a file in GVariant text format,
// sent exactly as written (any tuple, malformed ones included), with a
// generated reply of any size, or with a D-Bus error. It prints "ready" on
// standard output once it owns the name (and, with --hold-calls, "called"
// when the calls it holds have arrived).

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <gio/gio.h>
#include <glib-unix.h>

#include "bus_connection.h"
#include "generated_reply.h"
#include "stand_in_options.h"
#include "view_area_service.h"

namespace {

constexpr char interface_xml[] =
    "<node>"
    "  <interface name='" VIEW_AREA_SERVICE_INTERFACE "'>"
    "    <method name='" VIEW_AREA_SERVICE_METHOD "'>"
    "      <arg name='objects' type='a{oa{sa{sv}}}' direction='out'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// What changes while the stand-in runs.
struct service {
    const stand_in_options *given;
    const generated_reply *generated; // made before any call, when the reply is generated
    GPtrArray *held; // the calls kept waiting for SIGUSR1, until they are answered
    gboolean released;
    GMainLoop *loop;
    int status;
};

void send_answer(GDBusConnection *connection, GDBusMethodInvocation *invocation,
                 const service *self)
{
    const stand_in_options *answer = self->given;
    if (answer->error_name) {
        g_dbus_method_invocation_return_dbus_error(invocation, answer->error_name,
                                                   answer->error_message);
        return;
    }
    // The reply goes out as a message of its own: the invocation's helpers
    // would refuse a reply that does not match the declared out arguments.
    g_autoptr(GDBusMessage) message =
        g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(invocation));
    g_dbus_message_set_byte_order(message, answer->byte_order);
    g_autoptr(GError) error = nullptr;
    if (answer->reply)
        g_dbus_message_set_body(message, answer->reply);
    else if (!set_generated_body(message, self->generated, answer->reply_size, &error)) {
        g_printerr("Failed to generate reply: %s\n", error->message);
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   error->message);
        return;
    }
    if (!g_dbus_connection_send_message(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                        nullptr, &error))
        g_printerr("Failed to send reply: %s\n", error->message);
    g_object_unref(invocation);
}

// A line for the test that waits on the stand-in's standard output.
void print_status_line(const char *line)
{
    printf("%s\n", line);
    fflush(stdout);
}

void handle_method_call(GDBusConnection *connection, const char *, const char *, const char *,
                        const char *method, GVariant *, GDBusMethodInvocation *invocation,
                        gpointer user_data)
{
    auto *self = static_cast<service *>(user_data);
    if (g_strcmp0(method, VIEW_AREA_SERVICE_METHOD) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "Unknown method");
        return;
    }
    if (self->given->exit_on_call)
        _exit(0);
    // Held calls stay open, so that a test can act while their callers
    // wait, until SIGUSR1 comes (or, without it, until the stand-in stops).
    if (!self->released && self->held->len < self->given->hold_calls) {
        g_ptr_array_add(self->held, invocation);
        if (self->held->len == self->given->hold_calls)
            print_status_line("called");
        return;
    }
    send_answer(connection, invocation, self);
}

// Answers the held calls once all of them are there; later calls are
// answered at once.
gboolean on_release(gpointer user_data)
{
    auto *self = static_cast<service *>(user_data);
    if (self->held->len < self->given->hold_calls)
        return G_SOURCE_CONTINUE;
    self->released = TRUE;
    while (self->held->len > 0) {
        auto *invocation = static_cast<GDBusMethodInvocation *>(g_ptr_array_steal_index(self->held, 0));
        send_answer(g_dbus_method_invocation_get_connection(invocation), invocation, self);
    }
    return G_SOURCE_CONTINUE;
}

void on_name_acquired(GDBusConnection *, const char *, gpointer)
{
    print_status_line("ready");
}

void on_name_lost(GDBusConnection *connection, const char *name, gpointer user_data)
{
    auto *self = static_cast<service *>(user_data);
    // Without a connection the bus has closed it (or gone away).
    if (connection)
        g_printerr("Failed to own %s\n", name);
    else
        g_printerr("Disconnected from the bus\n");
    self->status = EXIT_FAILURE;
    g_main_loop_quit(self->loop);
}

gboolean on_signal(gpointer user_data)
{
    g_main_loop_quit(static_cast<GMainLoop *>(user_data));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char **argv)
{
    g_auto(stand_in_options) given = {};
    if (!parse_stand_in_options(argc, argv, &given))
        return EXIT_FAILURE;

    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) connection =
        given.address ? connect_to_bus_address(given.address, &error)
                      : g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!connection) {
        g_printerr("Failed to connect to the bus: %s\n", error->message);
        return EXIT_FAILURE;
    }

    g_auto(generated_reply) generated = {};
    if (!given.reply && !given.error_name &&
        !make_generated_reply(&generated, given.views, given.reply_size,
                              g_dbus_connection_get_capabilities(connection), &error)) {
        g_printerr("Failed to generate reply: %s\n", error->message);
        return EXIT_FAILURE;
    }

    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    // Calls still held when the stand-in stops are dropped unanswered.
    g_autoptr(GPtrArray) held = g_ptr_array_new_with_free_func(g_object_unref);
    service self = {&given, &generated, held, FALSE, loop, EXIT_SUCCESS};

    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(interface_xml, &error);
    g_assert_no_error(error);
    const GDBusInterfaceVTable vtable = {handle_method_call, nullptr, nullptr, {}};
    const guint registration = g_dbus_connection_register_object(
        connection, VIEW_AREA_SERVICE_PATH, node->interfaces[0], &vtable, &self, nullptr, &error);
    if (!registration) {
        g_printerr("Failed to export %s: %s\n", VIEW_AREA_SERVICE_PATH, error->message);
        return EXIT_FAILURE;
    }

    const guint owner = g_bus_own_name_on_connection(connection, VIEW_AREA_SERVICE_NAME,
                                                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                     on_name_acquired, on_name_lost, &self, nullptr);
    g_unix_signal_add(SIGTERM, on_signal, loop);
    g_unix_signal_add(SIGINT, on_signal, loop);
    g_unix_signal_add(SIGUSR1, on_release, &self);
    g_main_loop_run(loop);

    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(connection, registration);
    return self.status;
}
