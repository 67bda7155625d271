// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The stand-in's command line.

#include "stand_in_options.h"

#include "view_area_service.h"

namespace {

// Turns the command line into a checked stand_in_options, with the reply file already parsed.
// parse_stand_in_options lets GOption store some values straight in the struct and others in
// locals, checks them together, and only then reads the file through read_reply and converts the
// numbers. The struct owns its strings and the reply, so clear_stand_in_options has to run after a
// failed parse as well as after a good one.
GVariant *read_reply(const char *path, GError **error)
{
    g_autofree char *text = nullptr;
    if (!g_file_get_contents(path, &text, nullptr, error))
        return nullptr;
    // With no expected type, the text alone decides the types: a bare 5 becomes an int32, so a
    // fixture has to write uint32 5 where it wants one. With no end pointer, anything but
    // whitespace after the value is an error.
    g_autoptr(GVariant) reply = g_variant_parse(nullptr, text, nullptr, nullptr, error);
    if (!reply) {
        // The parser's message gives a position in the text but not the file, so the path is put
        // in front.
        g_prefix_error(error, "%s:", path);
        return nullptr;
    }
    // Matches a tuple of any members, which lets odd replies through on purpose, but a message
    // body has to be a tuple: [1, 2] has type ai and is refused.
    if (!g_variant_is_of_type(reply, G_VARIANT_TYPE_TUPLE)) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                    "%s: a reply is a tuple, not '%s'", path, g_variant_get_type_string(reply));
        return nullptr;
    }
    // g_variant_parse returns a reference of its own, not a floating one.
    return static_cast<GVariant *>(g_steal_pointer(&reply));
}

// A missing name selects this machine's order. Names match exactly, so Big is refused, and a
// refusal leaves byte_order unwritten.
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

} // namespace

// Each pointer is set to nullptr as it is freed, so this works on a zeroed or half-filled struct
// and may run twice.
void clear_stand_in_options(stand_in_options *given)
{
    g_clear_pointer(&given->address, g_free);
    g_clear_pointer(&given->reply, g_variant_unref);
    g_clear_pointer(&given->error_name, g_free);
    g_clear_pointer(&given->error_message, g_free);
}

bool parse_stand_in_options(int argc, char **argv, stand_in_options *given)
{
    g_autofree char *reply_path = nullptr;
    // Starts at -1 so that --views 0, a valid request for an empty reply, differs from no --views
    // at all.
    int views = -1;
    // 64 bits wide, so that a size past the 32-bit range arrives intact and can be refused below.
    gint64 reply_size = 0;
    int hold_calls = 0;
    g_autofree char *byte_order_name = nullptr;
    // GOption writes through these pointers during the parse, so their targets must outlive it and
    // match the argument kinds. The empty entry ends the table.
    const GOptionEntry entries[] = {
        {"address", 'a', 0, G_OPTION_ARG_STRING, &given->address,
         "Bus to serve on (default: the system bus)", "ADDRESS"},
        {"reply", 'r', 0, G_OPTION_ARG_FILENAME, &reply_path,
         "Answer with the tuple in FILE, in GVariant text format", "FILE"},
        {"views", 0, 0, G_OPTION_ARG_INT, &views,
         "Answer with N generated view areas (instead of --reply)", "N"},
        {"reply-size", 0, 0, G_OPTION_ARG_INT64, &reply_size,
         "Pad the generated reply so that the message is exactly BYTES long", "BYTES"},
        {"error", 'e', 0, G_OPTION_ARG_STRING, &given->error_name, "Answer with the D-Bus error NAME",
         "NAME"},
        {"error-message", 'm', 0, G_OPTION_ARG_STRING, &given->error_message,
         "Message of the D-Bus error", "TEXT"},
        {"hold-calls", 0, 0, G_OPTION_ARG_INT, &hold_calls,
         "Hold the first N calls, say \"called\" when all are there, answer them on SIGUSR1 "
         "(without it, never)",
         "N"},
        {"exit-on-call", 0, 0, G_OPTION_ARG_NONE, &given->exit_on_call,
         "Exit as soon as a call arrives, without answering", nullptr},
        {"byte-order", 0, 0, G_OPTION_ARG_STRING, &byte_order_name,
         "Send the reply in byte order big or little (default: this machine's)", "ORDER"},
        {},
    };

    g_autoptr(GOptionContext) context = g_option_context_new("- stand-in view-area service");
    // The service's names come from the same macros that the service registers with, so the help
    // text follows a change to them.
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
        return false;
    }
    // At least one way to react to a call is needed; --error-message alone is not one.
    // Combinations pass: exit_on_call acts first, and send_answer then prefers the error, then the
    // file, then generated view areas.
    if (!reply_path && views < 0 && !given->error_name && !given->exit_on_call) {
        g_printerr("Give --reply FILE, --views N or --error NAME (see --help)\n");
        return false;
    }
    // The padding goes into the last view area's name, hence at least one: --views 0 --reply-size
    // 4096 is refused, as is a size without --views. The upper bound keeps the later cast to
    // unsigned from losing bits. A size of 0 counts as not given.
    if (reply_size < 0 || reply_size > G_MAXUINT32 || (reply_size && views < 1)) {
        g_printerr("--reply-size takes a size in bytes and --views of at least 1\n");
        return false;
    }

    // A missing name is accepted, so byte_order_name is not null when the message prints it.
    if (!parse_byte_order(byte_order_name, &given->byte_order)) {
        g_printerr("--byte-order is big or little, not '%s'\n", byte_order_name);
        return false;
    }

    if (reply_path) {
        // error is still unset here, since a failed option parse has already returned. The struct
        // takes over the reference that read_reply returns.
        given->reply = read_reply(reply_path, &error);
        if (!given->reply) {
            g_printerr("Failed to read reply: %s\n", error->message);
            return false;
        }
    }

    // Clamped before the cast, because -1 as an unsigned would become 4294967295 view areas. A
    // negative hold_calls likewise becomes 0, which holds no calls.
    given->views = static_cast<unsigned>(MAX(views, 0));
    given->reply_size = static_cast<unsigned>(reply_size);
    given->hold_calls = static_cast<unsigned>(MAX(hold_calls, 0));
    // After success the message is never null. It is a heap copy because clear_stand_in_options
    // releases it with g_free.
    if (!given->error_message)
        given->error_message = g_strdup("");
    return true;
}
