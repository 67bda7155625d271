// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
/* The least a GIO client can do for the report's job: connect to the system
 * bus, call GetManagedObjects, take the reply's first member, release it all
 * and exit, printing nothing. The benchmark measures the report against it. */

#include <stdlib.h>

#include <gio/gio.h>

#include "view_area_service.h"

int main(void)
{
    GError *error = NULL;
    GDBusConnection *connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &error);
    if (!connection)
        return EXIT_FAILURE;
    GVariant *reply = g_dbus_connection_call_sync(
        connection, VIEW_AREA_SERVICE_NAME, VIEW_AREA_SERVICE_PATH, VIEW_AREA_SERVICE_INTERFACE,
        VIEW_AREA_SERVICE_METHOD, NULL, NULL,
        G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
    if (!reply)
        return EXIT_FAILURE;
    GVariant *objects = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    g_object_unref(connection);
    g_variant_unref(objects);
    return EXIT_SUCCESS;
}
