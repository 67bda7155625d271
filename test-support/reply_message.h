// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The reply as it travels: a method return of GetManagedObjects put on the
// bus and read off it again, the way the tests and the fuzz targets send
// values through GDBus.

#pragma once

#include <gio/gio.h>

#include "view_area_service.h"

// GDBus reads every message of the system bus (a Unix socket) with these.
constexpr GDBusCapabilityFlags reply_capabilities = G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING;

// The two byte orders a reply can come in.
inline constexpr GDBusMessageByteOrder byte_orders[] = {G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN,
                                                        G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN};

inline const char *byte_order_name(GDBusMessageByteOrder byte_order)
{
    return byte_order == G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN ? "big endian" : "little endian";
}

// The bytes of a method return with body, as a service sends it on the bus
// in the given byte order, with the headers the bus adds; nullptr with
// error set when the body cannot go into a message.
inline guchar *reply_message_blob(GVariant *body, GDBusMessageByteOrder byte_order, gsize *size,
                                  GError **error)
{
    g_autoptr(GDBusMessage) call =
        g_dbus_message_new_method_call(VIEW_AREA_SERVICE_NAME, VIEW_AREA_SERVICE_PATH,
                                       VIEW_AREA_SERVICE_INTERFACE, VIEW_AREA_SERVICE_METHOD);
    g_dbus_message_set_serial(call, 2);
    g_autoptr(GDBusMessage) reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_serial(reply, 7);
    g_dbus_message_set_sender(reply, ":1.1");
    g_dbus_message_set_destination(reply, ":1.2");
    g_dbus_message_set_byte_order(reply, byte_order);
    g_dbus_message_set_body(reply, body);
    return g_dbus_message_to_blob(reply, size, reply_capabilities, error);
}

// A message read as GDBus's worker reads it off the socket; nullptr with
// error set when GDBus refuses the bytes.
inline GDBusMessage *message_from_blob(const guchar *blob, gsize size, GError **error)
{
    // A buffer of the message's exact size lets ASan see any read beyond it.
    g_autofree guchar *copy = static_cast<guchar *>(g_memdup2(blob, size));
    return g_dbus_message_new_from_blob(copy, size, reply_capabilities, error);
}

// What g_dbus_connection_call_sync returns for a method return: its body,
// or () for a message without one.
inline GVariant *reply_body(GDBusMessage *message)
{
    GVariant *body = g_dbus_message_get_body(message);
    return body ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new("()"));
}

// What the program's call returns for the method return in blob; nullptr
// with error set when GDBus refuses the bytes.
inline GVariant *reply_from_blob(const guchar *blob, gsize size, GError **error)
{
    g_autoptr(GDBusMessage) message = message_from_blob(blob, size, error);
    return message ? reply_body(message) : nullptr;
}

// The reply after a trip over the bus: sent by the service in byte_order,
// received as the program's connection receives it.
inline GVariant *reply_round_trip(GVariant *body, GDBusMessageByteOrder byte_order, GError **error)
{
    gsize size = 0;
    g_autofree guchar *blob = reply_message_blob(body, byte_order, &size, error);
    return blob ? reply_from_blob(blob, size, error) : nullptr;
}
