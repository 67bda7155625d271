// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The section printer and the reply check, in process: for each value in
// GVariant text format, the exact bytes of the section, or what the check
// makes of a reply. Every case runs on the value as parsed and on the
// value as it arrives from the bus, sent in a method return in each byte
// order and read back by GDBus as the program's connection reads it.

#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "cases.h"
#include "gvariant_text.h"
#include "printed_section.h"
#include "reply_message.h"
#include "view_area_section.h"

namespace {

// The value as the program gets it, after a trip over the bus.
GVariant *received(GVariant *reply, GDBusMessageByteOrder byte_order)
{
    g_autoptr(GError) error = nullptr;
    GVariant *value = reply_round_trip(reply, byte_order, &error);
    if (!value)
        ADD_FAILURE() << "GDBus does not carry it: " << error->message;
    return value;
}

struct section_case {
    const char *name;
    const char *objects;
    const char *expected;
};

// Five "Id" entries numbered P0 to P4, and their lines.
#define IDS5(P)                                                                             \
    "'Id': <uint32 " #P "0>, 'Id': <uint32 " #P "1>, 'Id': <uint32 " #P "2>, 'Id': <uint32 " #P \
    "3>, 'Id': <uint32 " #P "4>"
#define ID_LINES5(P) "Id=" #P "0\nId=" #P "1\nId=" #P "2\nId=" #P "3\nId=" #P "4\n"

const section_case section_cases[] = {
    {.name = "empty_dictionary", .objects = "@a{oa{sa{sv}}} {}", .expected = TITLE},
    {.name = "object_without_interfaces",
     .objects = "{objectpath '/va/1': @a{sa{sv}} {}}",
     .expected = TITLE},
    {.name = "empty_properties", .objects = VIEW_AREA(""), .expected = TITLE "\n"},
    {.name = "configurable_missing",
     .objects = VIEW_AREA("'Id': <uint32 1>, 'Grid': <@(uuuu) (0, 16, 0, 9)>"),
     .expected = TITLE "\n"},
    {.name = "configurable_not_boolean",
     .objects = VIEW_AREA("'Id': <uint32 1>, 'Configurable': <uint32 1>"),
     .expected = TITLE "\n"},
    {.name = "first_configurable_decides",
     .objects = VIEW_AREA("'Configurable': <'yes'>, 'Id': <uint32 1>, 'Configurable': <true>"),
     .expected = TITLE "\n"},
    {.name = "configurable_true",
     .objects = VIEW_AREA("'Id': <uint32 2>, 'Camera': <uint32 1>, 'Configurable': <true>,"
                          " 'CanvasSize': <@(uu) (640, 480)>, 'Grid': <@(uuuu) (0, 16, 0, 9)>,"
                          " 'Name': <'Door'>"),
     .expected = TITLE "Id=2\nCamera=1\nConfigurable=true\nCanvasSize: HSize=640 VSize=480\n"
                       "Grid: HOffset=0 HSize=16 VOffset=0 VSize=9\n\n"},
    {.name = "configurable_false",
     .objects = VIEW_AREA("'Id': <uint32 2>, 'Camera': <uint32 1>, 'Configurable': <false>,"
                          " 'CanvasSize': <@(uu) (640, 480)>, 'Grid': <@(uuuu) (0, 16, 0, 9)>,"
                          " 'Name': <'Door'>"),
     .expected = TITLE "Id=2\nCamera=1\nConfigurable=false\n\n"},
    {.name = "all_keys_in_dictionary_order",
     .objects = VIEW_AREA("'MaxSize': <@(uu) (1920, 1080)>, 'Grid': <@(uuuu) (1, 2, 3, 4)>,"
                          " 'Source': <uint32 7>, 'Configurable': <true>,"
                          " 'ViewAreaGeometry': <@(uuuu) (10, 20, 30, 40)>, 'Camera': <uint32 3>,"
                          " 'MinSize': <@(uu) (16, 9)>, 'Id': <uint32 5>,"
                          " 'CanvasSize': <@(uu) (3840, 2160)>"),
     .expected = TITLE "MaxSize: HSize=1920 VSize=1080\n"
                       "Grid: HOffset=1 HSize=2 VOffset=3 VSize=4\n"
                       "Source=7\n"
                       "Configurable=true\n"
                       "ViewAreaGeometry: HOffset=10 HSize=20 VOffset=30 VSize=40\n"
                       "Camera=3\n"
                       "MinSize: HSize=16 VSize=9\n"
                       "Id=5\n"
                       "CanvasSize: HSize=3840 VSize=2160\n\n"},
    {.name = "keys_differing_in_case_or_space",
     .objects = VIEW_AREA("'Configurable': <true>, 'id': <uint32 1>, 'Id ': <uint32 2>,"
                          " 'GRID': <@(uuuu) (1, 2, 3, 4)>, 'canvasSize': <@(uu) (1, 2)>,"
                          " ' Camera': <uint32 3>, 'Configurable ': <false>, '': <uint32 4>"),
     .expected = TITLE "Configurable=true\n\n"},
    // Keys one slip away from a table key, each starting with that key's
    // first byte, so that the comparison itself decides: other case, a
    // prefix of the key, the key as a prefix, a space after it.
    {.name = "keys_near_table_keys_are_skipped",
     .objects = VIEW_AREA("'Configurable': <true>, 'ID': <uint32 1>, 'I': <uint32 1>,"
                          " 'Ids': <uint32 1>, 'SOURCE': <uint32 2>, 'SourceId': <uint32 2>,"
                          " 'Sourc': <uint32 2>, 'CAMERA': <uint32 3>, 'Camera ': <uint32 3>,"
                          " 'Camer': <uint32 3>, 'CONFIGURABLE': <true>, 'Configurables': <true>,"
                          " 'CANVASSIZE': <@(uu) (1, 2)>, 'CanvasSizes': <@(uu) (1, 2)>,"
                          " 'ViewAreaGrid': <@(uuuu) (1, 2, 3, 4)>,"
                          " 'VIEWAREAGEOMETRY': <@(uuuu) (1, 2, 3, 4)>,"
                          " 'View': <@(uuuu) (1, 2, 3, 4)>, 'MINSIZE': <@(uu) (1, 2)>,"
                          " 'MinSizes': <@(uu) (1, 2)>, 'MaxSizeX': <@(uu) (1, 2)>,"
                          " 'Max': <@(uu) (1, 2)>, 'GRID': <@(uuuu) (1, 2, 3, 4)>,"
                          " 'Grids': <@(uuuu) (1, 2, 3, 4)>, 'Gri': <@(uuuu) (1, 2, 3, 4)>"),
     .expected = TITLE "Configurable=true\n\n"},
    // Near misses of "Configurable" holding false stand before the real one:
    // only a key equal to it may decide.
    {.name = "keys_near_configurable_decide_nothing",
     .objects = VIEW_AREA("'configurable': <false>, 'CONFIGURABLE': <false>,"
                          " 'Configurable ': <false>, 'Configurabl': <false>,"
                          " 'Configurables': <false>, 'Configurable': <true>,"
                          " 'Grid': <@(uuuu) (1, 2, 3, 4)>"),
     .expected = TITLE "Configurable=true\nGrid: HOffset=1 HSize=2 VOffset=3 VSize=4\n\n"},
    {.name = "duplicate_keys_each_at_their_place",
     .objects = VIEW_AREA("'Id': <uint32 1>, 'Configurable': <true>, 'Id': <uint32 2>,"
                          " 'Configurable': <false>"),
     .expected = TITLE "Id=1\nConfigurable=true\nId=2\nConfigurable=false\n\n"},
    {.name = "largest_numbers",
     .objects = VIEW_AREA("'Id': <uint32 4294967295>, 'Configurable': <true>,"
                          " 'Grid': <@(uuuu) (4294967295, 0, 4294967295, 0)>"),
     .expected = TITLE "Id=4294967295\nConfigurable=true\n"
                       "Grid: HOffset=4294967295 HSize=0 VOffset=4294967295 VSize=0\n\n"},
    // Every member of every shape at the largest value: each is unsigned.
    {.name = "largest_numbers_in_every_member",
     .objects = VIEW_AREA("'Id': <uint32 4294967295>, 'Source': <uint32 4294967295>,"
                          " 'Camera': <uint32 4294967295>, 'Configurable': <true>,"
                          " 'CanvasSize': <@(uu) (4294967295, 4294967295)>,"
                          " 'ViewAreaGeometry': <@(uuuu) (4294967295, 4294967295, 4294967295, 4294967295)>,"
                          " 'MinSize': <@(uu) (4294967295, 4294967295)>,"
                          " 'MaxSize': <@(uu) (4294967295, 4294967295)>,"
                          " 'Grid': <@(uuuu) (4294967295, 4294967295, 4294967295, 4294967295)>"),
     .expected = TITLE "Id=4294967295\nSource=4294967295\nCamera=4294967295\nConfigurable=true\n"
                       "CanvasSize: HSize=4294967295 VSize=4294967295\n"
                       "ViewAreaGeometry: HOffset=4294967295 HSize=4294967295 VOffset=4294967295 VSize=4294967295\n"
                       "MinSize: HSize=4294967295 VSize=4294967295\nMaxSize: HSize=4294967295 VSize=4294967295\n"
                       "Grid: HOffset=4294967295 HSize=4294967295 VOffset=4294967295 VSize=4294967295\n\n"},
    {.name = "wrong_value_types_are_skipped",
     .objects = VIEW_AREA("'Id': <'1'>, 'Source': <int32 -1>, 'Camera': <uint64 3>,"
                          " 'Configurable': <true>, 'Configurable': <'false'>,"
                          " 'CanvasSize': <@(uuuu) (1, 2, 3, 4)>,"
                          " 'ViewAreaGeometry': <@(uu) (1, 2)>, 'MinSize': <@(ii) (-1, -2)>,"
                          " 'MaxSize': <@(uuu) (1, 2, 3)>, 'Grid': <@au [1, 2, 3, 4]>,"
                          " 'Id': <<uint32 5>>, 'Camera': <uint32 3>"),
     .expected = TITLE "Configurable=true\nCamera=3\n\n"},
    // Each shape's keys holding a value of every other shape, in a block
    // where every key is compared: only a value of the key's own shape
    // makes a line, so that no shape's case reads another's value.
    {.name = "number_keys_skip_the_other_shapes",
     .objects = VIEW_AREA("'Configurable': <true>, 'Id': <false>, 'Id': <@(uu) (1, 2)>,"
                          " 'Id': <@(uuuu) (1, 2, 3, 4)>, 'Source': <true>,"
                          " 'Source': <@(uu) (1, 2)>, 'Source': <@(uuuu) (1, 2, 3, 4)>,"
                          " 'Camera': <true>, 'Camera': <@(uu) (1, 2)>,"
                          " 'Camera': <@(uuuu) (1, 2, 3, 4)>"),
     .expected = TITLE "Configurable=true\n\n"},
    {.name = "boolean_key_skips_the_other_shapes",
     .objects = VIEW_AREA("'Configurable': <true>, 'Configurable': <uint32 1>,"
                          " 'Configurable': <@(uu) (1, 2)>,"
                          " 'Configurable': <@(uuuu) (1, 2, 3, 4)>"),
     .expected = TITLE "Configurable=true\n\n"},
    {.name = "size_keys_skip_the_other_shapes",
     .objects = VIEW_AREA("'Configurable': <true>, 'CanvasSize': <uint32 1>,"
                          " 'CanvasSize': <true>, 'CanvasSize': <@(uuuu) (1, 2, 3, 4)>,"
                          " 'MinSize': <uint32 1>, 'MinSize': <true>,"
                          " 'MinSize': <@(uuuu) (1, 2, 3, 4)>, 'MaxSize': <uint32 1>,"
                          " 'MaxSize': <true>, 'MaxSize': <@(uuuu) (1, 2, 3, 4)>"),
     .expected = TITLE "Configurable=true\n\n"},
    {.name = "geometry_keys_skip_the_other_shapes",
     .objects = VIEW_AREA("'Configurable': <true>, 'ViewAreaGeometry': <uint32 1>,"
                          " 'ViewAreaGeometry': <true>, 'ViewAreaGeometry': <@(uu) (1, 2)>,"
                          " 'Grid': <uint32 1>, 'Grid': <true>, 'Grid': <@(uu) (1, 2)>"),
     .expected = TITLE "Configurable=true\n\n"},
    // Every printable entry before the flag comes out at its place, a size
    // line among them, however many there are.
    {.name = "entries_before_configurable_print_in_order",
     .objects = VIEW_AREA("'Name': <'a'>, " IDS5(1) ", " IDS5(2) ", " IDS5(3) ", 'Id': <uint32 40>,"
                          " 'Grid': <@(uuuu) (1, 2, 3, 4)>, 'Configurable': <true>,"
                          " 'Id': <uint32 7>, 'MinSize': <@(uu) (5, 6)>"),
     .expected = TITLE ID_LINES5(1) ID_LINES5(2) ID_LINES5(3)
         "Id=40\nGrid: HOffset=1 HSize=2 VOffset=3 VSize=4\nConfigurable=true\nId=7\n"
         "MinSize: HSize=5 VSize=6\n\n"},
    {.name = "sizes_before_configurable_false",
     .objects = VIEW_AREA("'Grid': <@(uuuu) (1, 2, 3, 4)>, 'Id': <uint32 1>,"
                          " 'CanvasSize': <@(uu) (1, 2)>, 'Configurable': <false>,"
                          " 'Configurable': <true>, 'MaxSize': <@(uu) (3, 4)>"),
     .expected = TITLE "Id=1\nConfigurable=false\nConfigurable=true\n\n"},
    {.name = "two_objects_with_two_interfaces",
     .objects = "{objectpath '/va/1': {'a.A': {'Id': <uint32 1>, 'Configurable': <false>},"
                "                      'b.B': {'Id': <uint32 2>}},"
                " objectpath '/va/2': {'a.A': @a{sv} {},"
                "                      'b.B': {'Configurable': <false>, 'Camera': <uint32 4>}}}",
     .expected = TITLE "Id=1\nConfigurable=false\n\n\n\nConfigurable=false\nCamera=4\n\n"},
};

class section : public testing::TestWithParam<section_case> {};

TEST_P(section, prints_exact_bytes)
{
    g_autoptr(GVariant) objects = parse(VIEW_AREA_OBJECTS_TYPE, GetParam().objects);
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(printed_section(objects), GetParam().expected) << "as parsed";
    g_autoptr(GVariant) reply = reply_of(objects);
    for (const GDBusMessageByteOrder byte_order : byte_orders) {
        SCOPED_TRACE(byte_order_name(byte_order));
        g_autoptr(GVariant) delivered = received(reply, byte_order);
        ASSERT_NE(delivered, nullptr);
        g_autoptr(GVariant) delivered_objects = g_variant_get_child_value(delivered, 0);
        EXPECT_EQ(printed_section(delivered_objects), GetParam().expected) << "as received";
    }
}

INSTANTIATE_TEST_SUITE_P(cases, section, testing::ValuesIn(section_cases), row_name());

struct reply_case {
    const char *name;
    const char *reply;
    const char *objects; // expected dictionary in text format, or nullptr
    const char *message; // expected error message, or nullptr
    bool or_refused;     // GDBus may refuse it on the wire, which is as good
};

// A member type of 64 levels (63 arrays around a number), as deep as GLib
// lets a message nest: GDBus reads it from the wire today, and the check
// names it without a GLib assertion. The D-Bus protocol allows 32 arrays
// at most, which GLib does not check: a GLib that refused it would keep it
// from the program just as well.
#define A16 "aaaaaaaaaaaaaaaa"
#define DEEP_ARRAY_TYPE A16 A16 A16 "aaaaaaaaaaaaaaau"

const reply_case reply_cases[] = {
    {.name = "no_members", .reply = "()", .objects = nullptr, .message = nullptr,
     .or_refused = false},
    {.name = "objects",
     .reply = "({objectpath '/va/1': {'a.A': {'Id': <uint32 1>}}},)",
     .objects = "{objectpath '/va/1': {'a.A': {'Id': <uint32 1>}}}",
     .message = nullptr,
     .or_refused = false},
    {.name = "extra_members_ignored",
     .reply = "(@a{oa{sa{sv}}} {}, 'extra', 7)",
     .objects = "@a{oa{sa{sv}}} {}",
     .message = nullptr,
     .or_refused = false},
    {.name = "wrong_member_type",
     .reply = "('oops',)",
     .objects = nullptr,
     .message = "Reply holds type 's', expected 'a{oa{sa{sv}}}'",
     .or_refused = false},
    {.name = "near_miss_member_type",
     .reply = "(@a{sa{sv}} {},)",
     .objects = nullptr,
     .message = "Reply holds type 'a{sa{sv}}', expected 'a{oa{sa{sv}}}'",
     .or_refused = false},
    {.name = "deeply_nested_member",
     .reply = "(@" DEEP_ARRAY_TYPE " [],)",
     .objects = nullptr,
     .message = "Reply holds type '" DEEP_ARRAY_TYPE "', expected 'a{oa{sa{sv}}}'",
     .or_refused = true},
};

class reply : public testing::TestWithParam<reply_case> {};

TEST_P(reply, takes_the_object_dictionary)
{
    const reply_case &c = GetParam();
    g_autoptr(GVariant) parsed = parse(nullptr, c.reply);
    ASSERT_NE(parsed, nullptr);
    g_autoptr(GVariant) expected = c.objects ? parse(VIEW_AREA_OBJECTS_TYPE, c.objects) : nullptr;
    ASSERT_EQ(expected == nullptr, c.objects == nullptr);
    for (const GDBusMessageByteOrder byte_order : byte_orders) {
        SCOPED_TRACE(byte_order_name(byte_order));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) delivered = c.or_refused
                                            ? reply_round_trip(parsed, byte_order, &error)
                                            : received(parsed, byte_order);
        if (!delivered && c.or_refused)
            continue;
        ASSERT_NE(delivered, nullptr);
        g_autoptr(GVariant) objects = take_view_area_objects(delivered, &error);
        if (c.message) {
            ASSERT_NE(error, nullptr);
            EXPECT_STREQ(error->message, c.message);
        } else {
            EXPECT_EQ(error, nullptr) << error->message;
        }
        if (expected) {
            ASSERT_NE(objects, nullptr);
            EXPECT_TRUE(g_variant_equal(objects, expected));
        } else {
            EXPECT_EQ(objects, nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, reply, testing::ValuesIn(reply_cases), row_name());

// GDBus hands the program a tuple for every reply; a caller that passes
// anything else gets an error, not a GLib assertion.
TEST(reply_from_another_caller, not_a_tuple)
{
    g_autoptr(GVariant) value = parse(nullptr, "@a{oa{sa{sv}}} {}");
    ASSERT_NE(value, nullptr);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) objects = take_view_area_objects(value, &error);
    EXPECT_EQ(objects, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, "Reply has type 'a{oa{sa{sv}}}', expected a tuple");
}

} // namespace
