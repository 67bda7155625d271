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

#include "generated_view_areas.h"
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

// What to answer, as the command line says; fixed once parsed.
struct options {
    GVariant *reply;
    unsigned views;
    unsigned reply_size;
    const char *error_name;
    const char *error_message;
    unsigned hold_calls;
    gboolean exit_on_call;
    GDBusMessageByteOrder byte_order;
};

// What changes while the stand-in runs.
struct service {
    const options *given;
    GPtrArray *held; // the calls kept waiting for SIGUSR1, until they are answered
    gboolean released;
    GMainLoop *loop;
    int status;
};

GVariant *property(const char *key, GVariant *value)
{
    return g_variant_new_dict_entry(g_variant_new_string(key), g_variant_new_variant(value));
}

GVariant *uint32_pair(guint32 first, guint32 second)
{
    GVariant *members[] = {g_variant_new_uint32(first), g_variant_new_uint32(second)};
    return g_variant_new_tuple(members, G_N_ELEMENTS(members));
}

GVariant *uint32_quadruple(guint32 first, guint32 second, guint32 third, guint32 fourth)
{
    GVariant *members[] = {g_variant_new_uint32(first), g_variant_new_uint32(second),
                           g_variant_new_uint32(third), g_variant_new_uint32(fourth)};
    return g_variant_new_tuple(members, G_N_ELEMENTS(members));
}

// Both take the floating reference of child, as GVariant's constructors do.
GVariant *array_of_one(const GVariantType *type, GVariant *child)
{
    return g_variant_new_array(type, &child, 1);
}

GVariant *tuple_of_one(GVariant *child)
{
    return g_variant_new_tuple(&child, 1);
}

// The properties of generated view area i. Name, which the report does not
// print, comes last, so that the reply's last bytes are the characters of
// the last view area's name, and padding there grows the message by exactly
// its own length. The properties that all view areas share are made once
// (a reply of 70000 view areas is built in a fraction of a second).
GVariant *view_area_entry(unsigned i, const char *name)
{
    static GVariant *const shared[] = {
        g_variant_ref_sink(property("Configurable", g_variant_new_boolean(TRUE))),
        g_variant_ref_sink(property("CanvasSize", uint32_pair(generated_canvas_size[0],
                                                              generated_canvas_size[1]))),
        g_variant_ref_sink(
            property("MinSize", uint32_pair(generated_min_size[0], generated_min_size[1]))),
        g_variant_ref_sink(
            property("MaxSize", uint32_pair(generated_max_size[0], generated_max_size[1]))),
        g_variant_ref_sink(property("Grid", uint32_quadruple(generated_grid[0], generated_grid[1],
                                                             generated_grid[2], generated_grid[3]))),
    };
    const generated_view_area area = generated_view_area_number(i);
    GVariant *properties[] = {
        property("Id", g_variant_new_uint32(area.id)),
        property("Source", g_variant_new_uint32(area.source)),
        property("Camera", g_variant_new_uint32(area.camera)),
        shared[0],
        shared[1],
        property("ViewAreaGeometry", uint32_quadruple(area.geometry[0], area.geometry[1],
                                                      area.geometry[2], area.geometry[3])),
        shared[2],
        shared[3],
        shared[4],
        property("Name", g_variant_new_string(name)),
    };
    g_autofree char *path = g_strdup_printf("/com/norq/ViewArea1/ViewArea/%u", i);
    return g_variant_ref_sink(g_variant_new_dict_entry(
        g_variant_new_object_path(path),
        array_of_one(G_VARIANT_TYPE("{sa{sv}}"),
                     g_variant_new_dict_entry(
                         g_variant_new_string("com.norq.ViewArea1.ViewArea"),
                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), properties,
                                             G_N_ELEMENTS(properties))))));
}

GVariant *generated_reply(GVariant *const *view_areas, unsigned n)
{
    return g_variant_ref_sink(
        tuple_of_one(g_variant_new_array(G_VARIANT_TYPE("{oa{sa{sv}}}"), view_areas, n)));
}

bool message_size(GDBusMessage *message, GDBusConnection *connection, gsize *size, GError **error)
{
    g_autofree guchar *blob = g_dbus_message_to_blob(
        message, size, g_dbus_connection_get_capabilities(connection), error);
    return blob != nullptr;
}

// Sets the body of message to n generated view areas; with size, pads the
// name of the last one so that the whole message, header included, as it
// goes onto the bus, is exactly size bytes long.
bool set_generated_body(GDBusMessage *message, GDBusConnection *connection, unsigned n,
                        gsize size, GError **error)
{
    g_autoptr(GPtrArray) view_areas =
        g_ptr_array_new_full(n, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    for (unsigned i = 1; i <= n; i++) {
        g_autofree char *name = g_strdup_printf("Area %u", i);
        g_ptr_array_add(view_areas, view_area_entry(i, name));
    }
    auto *items = reinterpret_cast<GVariant **>(view_areas->pdata);
    g_autoptr(GVariant) body = generated_reply(items, n);
    g_dbus_message_set_body(message, body);
    if (!size)
        return true;
    gsize unpadded = 0;
    if (!message_size(message, connection, &unpadded, error))
        return false;
    if (n == 0 || unpadded > size) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                    "%u view areas take %zu bytes, cannot make %zu", n, unpadded, size);
        return false;
    }
    g_autofree char *name = g_strdup_printf("Area %u", n);
    g_autofree char *padded = g_strdup_printf("%s%*s", name, static_cast<int>(size - unpadded), "");
    g_variant_unref(items[n - 1]);
    items[n - 1] = view_area_entry(n, padded);
    g_autoptr(GVariant) padded_body = generated_reply(items, n);
    g_dbus_message_set_body(message, padded_body);
    gsize padded_size = 0;
    if (!message_size(message, connection, &padded_size, error))
        return false;
    if (padded_size != size) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "padded reply takes %zu bytes, not %zu",
                    padded_size, size);
        return false;
    }
    return true;
}

void send_answer(GDBusConnection *connection, GDBusMethodInvocation *invocation,
                 const options *answer)
{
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
    else if (!set_generated_body(message, connection, answer->views, answer->reply_size, &error)) {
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

void say(const char *line)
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
            say("called");
        return;
    }
    send_answer(connection, invocation, self->given);
}

// Answers the held calls once all of them are there; later calls are
// answered at once.
gboolean on_release(gpointer user_data)
{
    auto *self = static_cast<service *>(user_data);
    if (self->held->len < self->given->hold_calls)
        return G_SOURCE_CONTINUE;
    self->released = TRUE;
    for (unsigned i = 0; i < self->held->len; i++) {
        auto *invocation = static_cast<GDBusMethodInvocation *>(self->held->pdata[i]);
        send_answer(g_dbus_method_invocation_get_connection(invocation), invocation, self->given);
    }
    g_ptr_array_set_size(self->held, 0);
    return G_SOURCE_CONTINUE;
}

void on_name_acquired(GDBusConnection *, const char *, gpointer)
{
    say("ready");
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

GVariant *read_reply(const char *path, GError **error)
{
    g_autofree char *text = nullptr;
    if (!g_file_get_contents(path, &text, nullptr, error))
        return nullptr;
    g_autoptr(GVariant) reply = g_variant_parse(nullptr, text, nullptr, nullptr, error);
    if (!reply) {
        g_prefix_error(error, "%s:", path);
        return nullptr;
    }
    if (!g_variant_is_of_type(reply, G_VARIANT_TYPE_TUPLE)) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                    "%s: a reply is a tuple, not '%s'", path, g_variant_get_type_string(reply));
        return nullptr;
    }
    return g_variant_ref_sink(static_cast<GVariant *>(g_steal_pointer(&reply)));
}

bool parse_byte_order(const char *name, GDBusMessageByteOrder *byte_order)
{
    if (!name)
        *byte_order = G_BYTE_ORDER == G_BIG_ENDIAN ? G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN
                                                   : G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN;
    else if (g_str_equal(name, "big"))
        *byte_order = G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN;
    else if (g_str_equal(name, "little"))
        *byte_order = G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN;
    else
        return false;
    return true;
}

GDBusConnection *connect_bus(const char *address, GError **error)
{
    if (!address)
        return g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error);
    return g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

} // namespace

int main(int argc, char **argv)
{
    g_autofree char *address = nullptr;
    g_autofree char *reply_path = nullptr;
    g_autofree char *error_name = nullptr;
    g_autofree char *error_message = nullptr;
    int views = -1;
    gint64 reply_size = 0;
    int hold_calls = 0;
    gboolean exit_on_call = FALSE;
    g_autofree char *byte_order_name = nullptr;
    const GOptionEntry entries[] = {
        {"address", 'a', 0, G_OPTION_ARG_STRING, &address,
         "Bus to serve on (default: the system bus)", "ADDRESS"},
        {"reply", 'r', 0, G_OPTION_ARG_FILENAME, &reply_path,
         "Answer with the tuple in FILE, in GVariant text format", "FILE"},
        {"views", 0, 0, G_OPTION_ARG_INT, &views,
         "Answer with N generated view areas (instead of --reply)", "N"},
        {"reply-size", 0, 0, G_OPTION_ARG_INT64, &reply_size,
         "Pad the generated reply so that the message is exactly BYTES long", "BYTES"},
        {"error", 'e', 0, G_OPTION_ARG_STRING, &error_name, "Answer with the D-Bus error NAME",
         "NAME"},
        {"error-message", 'm', 0, G_OPTION_ARG_STRING, &error_message,
         "Message of the D-Bus error", "TEXT"},
        {"hold-calls", 0, 0, G_OPTION_ARG_INT, &hold_calls,
         "Hold the first N calls, say \"called\" when all are there, answer them on SIGUSR1 "
         "(without it, never)",
         "N"},
        {"exit-on-call", 0, 0, G_OPTION_ARG_NONE, &exit_on_call,
         "Exit as soon as a call arrives, without answering", nullptr},
        {"byte-order", 0, 0, G_OPTION_ARG_STRING, &byte_order_name,
         "Send the reply in byte order big or little (default: this machine's)", "ORDER"},
        {},
    };

    g_autoptr(GOptionContext) context = g_option_context_new("- stand-in view-area service");
    g_option_context_set_summary(
        context,
        "Plays the device's view-area service for the tests and the demo of\n"
        "view-area-report, on a machine without that service. It owns\n"
        VIEW_AREA_SERVICE_NAME " and answers " VIEW_AREA_SERVICE_METHOD " at " VIEW_AREA_SERVICE_PATH "\n"
        "with the reply tuple in a fixture file, sent exactly as written, with\n"
        "a generated reply, or with a D-Bus error. It prints \"ready\" once it\n"
        "owns the name.");
    g_option_context_set_description(
        context,
        "A fixture holds the whole reply in GVariant text format, for example\n"
        "stand-in/sample-device.gvariant or the files in tests/fixtures/.\n"
        "gdbus prints a real device's reply in that format:\n"
        "\n"
        "  gdbus call --system --dest " VIEW_AREA_SERVICE_NAME " \\\n"
        "    --object-path " VIEW_AREA_SERVICE_PATH " \\\n"
        "    --method " VIEW_AREA_SERVICE_INTERFACE "." VIEW_AREA_SERVICE_METHOD "\n"
        "\n"
        "To serve one on a private bus and read it with the report:\n"
        "\n"
        "  dbus-daemon --config-file=stand-in/developer-bus.conf --nofork \\\n"
        "    --address=unix:path=/tmp/bus &\n"
        "  view-area-stand-in --address unix:path=/tmp/bus \\\n"
        "    --reply stand-in/sample-device.gvariant &\n"
        "  DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/bus view-area-report\n"
        "\n"
        "(developer-bus.conf lets any user own the service's name; as root,\n"
        "system-bus.conf is the system bus's shape alone).\n"
        "stand-in/with-stand-in [OPTION...] -- COMMAND does all of that and\n"
        "stops the bus and the stand-in afterwards.\n");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        g_printerr("%s\n", error->message);
        return EXIT_FAILURE;
    }
    if (!reply_path && views < 0 && !error_name && !exit_on_call) {
        g_printerr("Give --reply FILE, --views N or --error NAME (see --help)\n");
        return EXIT_FAILURE;
    }
    if (reply_size < 0 || reply_size > G_MAXUINT32 || (reply_size && views < 1)) {
        g_printerr("--reply-size takes a size in bytes and --views of at least 1\n");
        return EXIT_FAILURE;
    }

    GDBusMessageByteOrder byte_order{};
    if (!parse_byte_order(byte_order_name, &byte_order)) {
        g_printerr("--byte-order is big or little, not '%s'\n", byte_order_name);
        return EXIT_FAILURE;
    }

    g_autoptr(GVariant) reply = nullptr;
    if (reply_path) {
        reply = read_reply(reply_path, &error);
        if (!reply) {
            g_printerr("Failed to read reply: %s\n", error->message);
            return EXIT_FAILURE;
        }
    }

    g_autoptr(GDBusConnection) connection = connect_bus(address, &error);
    if (!connection) {
        g_printerr("Failed to connect to the bus: %s\n", error->message);
        return EXIT_FAILURE;
    }

    const options given = {reply,
                           static_cast<unsigned>(MAX(views, 0)),
                           static_cast<unsigned>(reply_size),
                           error_name,
                           error_message ? error_message : "",
                           static_cast<unsigned>(MAX(hold_calls, 0)),
                           exit_on_call,
                           byte_order};
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    g_autoptr(GPtrArray) held = g_ptr_array_new();
    service self = {&given, held, FALSE, loop, EXIT_SUCCESS};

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
