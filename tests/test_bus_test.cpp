// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// Checks of the end-to-end tests' bus itself (end_to_end.h): that it is
// shaped like the system bus, and that it carries a reply as the cases
// take it to.

#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "end_to_end.h"
#include "view_area_service.h"

namespace {

class test_bus : public end_to_end {};

std::string remote_error(const GError *error)
{
    g_autofree char *name = error ? g_dbus_error_get_remote_error(error) : nullptr;
    return name ? name : "(none)";
}

// Like the system bus, the test bus allows only what a policy file lets
// through: no name but the service's may be owned, and no method called
// but the bus's own and the service's.
TEST_F(test_bus, bus_denies_what_no_policy_allows)
{
    GSubprocess *bus = start_bus();
    ASSERT_NE(bus, nullptr);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) caller = connect_peer(&error);
    ASSERT_NE(caller, nullptr) << error->message;
    g_autoptr(GDBusConnection) callee = connect_peer(&error);
    ASSERT_NE(callee, nullptr) << error->message;

    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        caller, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "com.norq.Other1", 0), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(remote_error(error), "org.freedesktop.DBus.Error.AccessDenied");
    g_clear_error(&error);

    g_autoptr(GVariant) called = g_dbus_connection_call_sync(
        caller, g_dbus_connection_get_unique_name(callee), "/", "org.freedesktop.DBus.Peer", "Ping",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_EQ(called, nullptr);
    EXPECT_EQ(remote_error(error), "org.freedesktop.DBus.Error.AccessDenied");
}

// The report's rows in both byte orders rest on this: dbus-daemon passes a reply
// on in the byte order the service wrote it in, so that a report gets it so.
TEST_F(test_bus, bus_passes_reply_on_in_the_services_byte_order)
{
    GSubprocess *bus = start_bus();
    ASSERT_NE(bus, nullptr);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) connection = connect_peer(&error);
    ASSERT_NE(connection, nullptr) << error->message;
    const std::string reply = test_data("stand-in/sample-device.gvariant");
    for (const char *order : {"big", "little"}) {
        SCOPED_TRACE(order);
        GSubprocess *service = start_service({"--reply", reply, "--byte-order", order});
        ASSERT_NE(service, nullptr);
        g_autoptr(GDBusMessage) call =
            g_dbus_message_new_method_call(VIEW_AREA_SERVICE_NAME, VIEW_AREA_SERVICE_PATH,
                                           VIEW_AREA_SERVICE_INTERFACE, VIEW_AREA_SERVICE_METHOD);
        g_autoptr(GDBusMessage) answer = g_dbus_connection_send_message_with_reply_sync(
            connection, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr, &error);
        ASSERT_NE(answer, nullptr) << error->message;
        EXPECT_EQ(g_dbus_message_get_message_type(answer), G_DBUS_MESSAGE_TYPE_METHOD_RETURN);
        EXPECT_EQ(g_dbus_message_get_byte_order(answer), g_str_equal(order, "big")
                                                             ? G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN
                                                             : G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
        g_subprocess_send_signal(service, SIGTERM);
        EXPECT_EQ(wait_for(service), exits(0)) << "how the stand-in ended";
    }
}

} // namespace
