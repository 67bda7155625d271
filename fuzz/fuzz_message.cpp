// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// Fuzz target: the reply as it comes off the bus.
//
// The input is the bytes of one D-Bus message, in either byte order. They
// are read as GDBus's worker thread reads a message from the socket: the
// length from the fixed header (g_dbus_message_bytes_needed), then exactly
// that many bytes parsed by g_dbus_message_new_from_blob. A method return
// then goes the way of g_dbus_connection_call_sync and the program: its
// body (an empty tuple for a message without one) through
// take_view_area_objects and the section printer. An error message becomes
// the error the call returns (g_dbus_message_to_gerror), printed as the
// program prints it. Everything is printed into memory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz.h"

namespace {

constexpr gsize fixed_header_size = 16;

void print_failure(const char *context, const GError *error)
{
    written_text([&](FILE *out) { fprintf(out, "%s: %s\n", context, error->message); });
}

void take_reply(GDBusMessage *message)
{
    g_autoptr(GVariant) reply = reply_body(message);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) objects = take_view_area_objects(reply, &error);
    if (objects && error)
        abort(); // either a dictionary or an error, never both
    if (error)
        print_failure("Failed to get view area configuration", error);
    if (objects)
        printed_section(objects);
}

void take_error(GDBusMessage *message)
{
    g_autoptr(GError) error = nullptr;
    g_dbus_message_to_gerror(message, &error);
    if (!error)
        abort(); // the call must fail
    print_failure("Failed to get view area configuration", error);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_set_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < fixed_header_size)
        return 0;
    // A buffer of the message's exact size lets ASan see any read beyond it.
    g_autofree guchar *header = static_cast<guchar *>(g_memdup2(data, fixed_header_size));
    g_autoptr(GError) error = nullptr;
    const gssize needed = g_dbus_message_bytes_needed(header, fixed_header_size, &error);
    if (needed < 0 || static_cast<gsize>(needed) > size)
        return 0; // the worker closes the connection, or waits for more bytes
    // Less than the fixed header: GLib's sum of the lengths in the header
    // wrapped around (a header length near 2^32). No message has that size.
    if (static_cast<gsize>(needed) < fixed_header_size)
        return 0;
    g_autoptr(GDBusMessage) message = message_from_blob(data, needed, &error);
    if (!message)
        return 0;
    switch (g_dbus_message_get_message_type(message)) {
    case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
        take_reply(message);
        break;
    case G_DBUS_MESSAGE_TYPE_ERROR:
        take_error(message);
        break;
    default:
        break;
    }
    return 0;
}
