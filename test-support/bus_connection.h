// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// A connection to the message bus at a D-Bus address, made as
// g_bus_get_sync makes one to the system bus: authenticated, and
// registered with the bus (Hello). For the stand-in and the tests.

#pragma once

#include <gio/gio.h>

inline GDBusConnection *connect_to_bus_address(const char *address, GError **error)
{
    return g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}
