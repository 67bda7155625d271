// The reply as it travels: a method return of GetManagedObjects, shared by
// the tests and the fuzz targets.

#pragma once

#include <gio/gio.h>

// GDBus reads every message of the system bus (a Unix socket) with these.
constexpr GDBusCapabilityFlags reply_capabilities = G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING;

// The bytes of a method return with body, as a service sends it on the bus
// in the given byte order, with the headers the bus adds; nullptr with
// error set when the body cannot go into a message.
inline guchar *reply_message_blob(GVariant *body, GDBusMessageByteOrder byte_order, gsize *size,
                                  GError **error)
{
    g_autoptr(GDBusMessage) call = g_dbus_message_new_method_call(
        "com.norq.ViewArea1", "/com/norq/ViewArea1", "org.freedesktop.DBus.ObjectManager",
        "GetManagedObjects");
    g_dbus_message_set_serial(call, 2);
    g_autoptr(GDBusMessage) reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_serial(reply, 7);
    g_dbus_message_set_sender(reply, ":1.1");
    g_dbus_message_set_destination(reply, ":1.2");
    g_dbus_message_set_byte_order(reply, byte_order);
    g_dbus_message_set_body(reply, body);
    return g_dbus_message_to_blob(reply, size, reply_capabilities, error);
}
