// A stand-in for the device's view-area service, for tests and the demo.
//
// It owns com.norq.ViewArea1 on a bus and answers GetManagedObjects at
// /com/norq/ViewArea1 with a reply read from a file in GVariant text format,
// sent exactly as written (any tuple, malformed ones included), or with a
// D-Bus error. It prints "ready" on standard output once it owns the name
// (and, with --never-reply, "called" when a call arrives).

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <gio/gio.h>
#include <glib-unix.h>

namespace {

constexpr char bus_name[] = "com.norq.ViewArea1";
constexpr char object_path[] = "/com/norq/ViewArea1";
constexpr char interface_xml[] =
    "<node>"
    "  <interface name='org.freedesktop.DBus.ObjectManager'>"
    "    <method name='GetManagedObjects'>"
    "      <arg name='objects' type='a{oa{sa{sv}}}' direction='out'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// What to answer; set once from the command line, read by the call handler.
struct answer {
    GVariant *reply;
    const char *error_name;
    const char *error_message;
    gboolean never_reply;
    gboolean exit_on_call;
    GDBusMessageByteOrder byte_order;
    GMainLoop *loop;
    int status;
};

void handle_method_call(GDBusConnection *connection, const char *, const char *, const char *,
                        const char *method, GVariant *, GDBusMethodInvocation *invocation,
                        gpointer user_data)
{
    auto *answer = static_cast<struct answer *>(user_data);
    if (g_strcmp0(method, "GetManagedObjects") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "Unknown method");
        return;
    }
    if (answer->exit_on_call)
        _exit(0);
    if (answer->never_reply) {
        // Keep the call open until the stand-in is stopped, and say that it
        // is open, so that a test can act while the caller waits.
        g_object_set_data_full(G_OBJECT(connection), "pending-call", invocation, g_object_unref);
        printf("called\n");
        fflush(stdout);
        return;
    }
    if (answer->error_name) {
        g_dbus_method_invocation_return_dbus_error(invocation, answer->error_name,
                                                   answer->error_message);
        return;
    }
    // The reply goes out as a message of its own: the invocation's helpers
    // would refuse a reply that does not match the declared out arguments.
    g_autoptr(GDBusMessage) message =
        g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(invocation));
    g_dbus_message_set_body(message, answer->reply);
    g_dbus_message_set_byte_order(message, answer->byte_order);
    g_autoptr(GError) error = nullptr;
    if (!g_dbus_connection_send_message(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                        nullptr, &error))
        g_printerr("Failed to send reply: %s\n", error->message);
    g_object_unref(invocation);
}

void on_name_acquired(GDBusConnection *, const char *, gpointer)
{
    printf("ready\n");
    fflush(stdout);
}

void on_name_lost(GDBusConnection *, const char *name, gpointer user_data)
{
    auto *answer = static_cast<struct answer *>(user_data);
    g_printerr("Failed to own %s\n", name);
    answer->status = EXIT_FAILURE;
    g_main_loop_quit(answer->loop);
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
    if (!reply)
        return nullptr;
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
    gboolean never_reply = FALSE;
    gboolean exit_on_call = FALSE;
    g_autofree char *byte_order_name = nullptr;
    const GOptionEntry entries[] = {
        {"address", 'a', 0, G_OPTION_ARG_STRING, &address,
         "Bus to serve on (default: the system bus)", "ADDRESS"},
        {"reply", 'r', 0, G_OPTION_ARG_FILENAME, &reply_path,
         "Answer with the tuple in FILE, in GVariant text format", "FILE"},
        {"error", 'e', 0, G_OPTION_ARG_STRING, &error_name, "Answer with the D-Bus error NAME",
         "NAME"},
        {"error-message", 'm', 0, G_OPTION_ARG_STRING, &error_message,
         "Message of the D-Bus error", "TEXT"},
        {"never-reply", 0, 0, G_OPTION_ARG_NONE, &never_reply, "Leave every call unanswered",
         nullptr},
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
        "com.norq.ViewArea1 and answers GetManagedObjects at /com/norq/ViewArea1\n"
        "with the reply tuple in a fixture file, sent exactly as written, or\n"
        "with a D-Bus error. It prints \"ready\" once it owns the name.");
    g_option_context_set_description(
        context,
        "A fixture holds the whole reply in GVariant text format, for example\n"
        "stand-in/sample-device.gvariant or the files in tests/fixtures/.\n"
        "To serve one on a private bus and read it with the report:\n"
        "\n"
        "  dbus-daemon --config-file=stand-in/private-bus.conf --nofork \\\n"
        "    --address=unix:path=/tmp/bus &\n"
        "  view-area-stand-in --address unix:path=/tmp/bus \\\n"
        "    --reply stand-in/sample-device.gvariant &\n"
        "  DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/bus view-area-report\n"
        "\n"
        "stand-in/with-stand-in [OPTION...] -- COMMAND does all of that, and\n"
        "stops the bus and the stand-in afterwards.\n");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        g_printerr("%s\n", error->message);
        return EXIT_FAILURE;
    }
    if (!reply_path && !error_name && !never_reply && !exit_on_call) {
        g_printerr("Give --reply FILE or --error NAME (see --help)\n");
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

    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    struct answer answer = {reply,       error_name,   error_message ? error_message : "",
                            never_reply, exit_on_call, byte_order,
                            loop,        EXIT_SUCCESS};

    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(interface_xml, &error);
    g_assert_no_error(error);
    const GDBusInterfaceVTable vtable = {handle_method_call, nullptr, nullptr, {}};
    const guint registration = g_dbus_connection_register_object(
        connection, object_path, node->interfaces[0], &vtable, &answer, nullptr, &error);
    if (!registration) {
        g_printerr("Failed to export %s: %s\n", object_path, error->message);
        return EXIT_FAILURE;
    }

    const guint owner = g_bus_own_name_on_connection(connection, bus_name,
                                                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                     on_name_acquired, on_name_lost, &answer, nullptr);
    g_unix_signal_add(SIGTERM, on_signal, loop);
    g_unix_signal_add(SIGINT, on_signal, loop);
    g_main_loop_run(loop);

    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(connection, registration);
    return answer.status;
}
