// The section printer and the reply-type check, in process. Each case is a
// value in GVariant text format and what must come of it: once as parsed,
// and once as it arrives from the bus, sent in a method return in each
// byte order and read back by GDBus as the program's connection reads it.

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "reply_message.h"
#include "view_area_section.h"

namespace {

#define TITLE "\n----- View Area -----\n\n"

const GDBusMessageByteOrder byte_orders[] = {G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN,
                                             G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN};

const char *byte_order_name(GDBusMessageByteOrder byte_order)
{
    return byte_order == G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN ? "big endian" : "little endian";
}

// Parses text as a value of type, or of any type when type is nullptr; a
// text that does not parse fails the case that reads it.
GVariant *parse(const char *type, const char *text)
{
    g_autoptr(GError) error = nullptr;
    GVariant *value = g_variant_parse(type ? G_VARIANT_TYPE(type) : nullptr, text, nullptr,
                                      nullptr, &error);
    if (!value)
        ADD_FAILURE() << "does not parse: " << error->message << "\n" << text;
    return value; // g_variant_parse returns a reference of our own
}

// The bytes of a method return with body, as the service puts it on the
// bus, headers from the bus included; empty (and a failure) if GDBus
// cannot send it.
std::string reply_blob(GVariant *body, GDBusMessageByteOrder byte_order)
{
    gsize size = 0;
    g_autoptr(GError) error = nullptr;
    g_autofree guchar *blob = reply_message_blob(body, byte_order, &size, &error);
    if (!blob) {
        ADD_FAILURE() << "cannot send: " << error->message;
        return {};
    }
    return std::string(reinterpret_cast<const char *>(blob), size);
}

// What g_dbus_connection_call_sync returns for the method return in blob:
// its body, or () for a message without one; nullptr with error set when
// GDBus does not take the message.
GVariant *read_reply(const std::string &blob, GError **error)
{
    g_autofree guchar *data = static_cast<guchar *>(g_memdup2(blob.data(), blob.size()));
    g_autoptr(GDBusMessage) message =
        g_dbus_message_new_from_blob(data, blob.size(), reply_capabilities, error);
    if (!message)
        return nullptr;
    EXPECT_EQ(g_dbus_message_get_message_type(message), G_DBUS_MESSAGE_TYPE_METHOD_RETURN);
    GVariant *body = g_dbus_message_get_body(message);
    return body ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new("()"));
}

// The reply as the program gets it, after a trip over the bus.
GVariant *received(GVariant *reply, GDBusMessageByteOrder byte_order)
{
    g_autoptr(GError) error = nullptr;
    GVariant *value = read_reply(reply_blob(reply, byte_order), &error);
    if (!value)
        ADD_FAILURE() << "GDBus does not read it back: " << error->message;
    return value;
}

// The reply with objects as its one member.
GVariant *reply_of(GVariant *objects)
{
    return g_variant_ref_sink(g_variant_new_tuple(&objects, 1));
}

std::string print_section(GVariant *objects)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    print_view_area_section(out, objects);
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

struct section_case {
    const char *name;
    const char *objects;
    const char *expected;
};

// One object with one interface holding the given properties.
#define ONE(properties) "{objectpath '/va/1': {'com.norq.ViewArea1.ViewArea': {" properties "}}}"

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
    {.name = "empty_properties", .objects = ONE(""), .expected = TITLE "\n"},
    {.name = "configurable_missing",
     .objects = ONE("'Id': <uint32 1>, 'Grid': <@(uuuu) (0, 16, 0, 9)>"),
     .expected = TITLE "\n"},
    {.name = "configurable_not_boolean",
     .objects = ONE("'Id': <uint32 1>, 'Configurable': <uint32 1>"),
     .expected = TITLE "\n"},
    {.name = "first_configurable_decides",
     .objects = ONE("'Configurable': <'yes'>, 'Id': <uint32 1>, 'Configurable': <true>"),
     .expected = TITLE "\n"},
    {.name = "configurable_true",
     .objects = ONE("'Id': <uint32 2>, 'Camera': <uint32 1>, 'Configurable': <true>,"
                    " 'CanvasSize': <@(uu) (640, 480)>, 'Grid': <@(uuuu) (0, 16, 0, 9)>,"
                    " 'Name': <'Door'>"),
     .expected = TITLE "Id=2\nCamera=1\nConfigurable=true\nCanvasSize: HSize=640 VSize=480\n"
                       "Grid: HOffset=0 HSize=16 VOffset=0 VSize=9\n\n"},
    {.name = "configurable_false",
     .objects = ONE("'Id': <uint32 2>, 'Camera': <uint32 1>, 'Configurable': <false>,"
                    " 'CanvasSize': <@(uu) (640, 480)>, 'Grid': <@(uuuu) (0, 16, 0, 9)>,"
                    " 'Name': <'Door'>"),
     .expected = TITLE "Id=2\nCamera=1\nConfigurable=false\n\n"},
    {.name = "all_keys_in_dictionary_order",
     .objects = ONE("'MaxSize': <@(uu) (1920, 1080)>, 'Grid': <@(uuuu) (1, 2, 3, 4)>,"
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
     .objects = ONE("'Configurable': <true>, 'id': <uint32 1>, 'Id ': <uint32 2>,"
                    " 'GRID': <@(uuuu) (1, 2, 3, 4)>, 'canvasSize': <@(uu) (1, 2)>,"
                    " ' Camera': <uint32 3>, 'Configurable ': <false>, '': <uint32 4>"),
     .expected = TITLE "Configurable=true\n\n"},
    {.name = "duplicate_keys_each_at_their_place",
     .objects = ONE("'Id': <uint32 1>, 'Configurable': <true>, 'Id': <uint32 2>,"
                    " 'Configurable': <false>"),
     .expected = TITLE "Id=1\nConfigurable=true\nId=2\nConfigurable=false\n\n"},
    {.name = "largest_numbers",
     .objects = ONE("'Id': <uint32 4294967295>, 'Configurable': <true>,"
                    " 'Grid': <@(uuuu) (4294967295, 0, 4294967295, 0)>"),
     .expected = TITLE "Id=4294967295\nConfigurable=true\n"
                       "Grid: HOffset=4294967295 HSize=0 VOffset=4294967295 VSize=0\n\n"},
    {.name = "wrong_value_types_are_skipped",
     .objects = ONE("'Id': <'1'>, 'Source': <int32 -1>, 'Camera': <uint64 3>,"
                    " 'Configurable': <true>, 'Configurable': <'false'>,"
                    " 'CanvasSize': <@(uuuu) (1, 2, 3, 4)>, 'ViewAreaGeometry': <@(uu) (1, 2)>,"
                    " 'MinSize': <@(ii) (-1, -2)>, 'MaxSize': <@(uuu) (1, 2, 3)>,"
                    " 'Grid': <@au [1, 2, 3, 4]>, 'Id': <<uint32 5>>, 'Camera': <uint32 3>"),
     .expected = TITLE "Configurable=true\nCamera=3\n\n"},
    // Every printable entry before the flag comes out at its place, a size
    // line among them, however many there are.
    {.name = "entries_before_configurable_print_in_order",
     .objects = ONE("'Name': <'a'>, " IDS5(1) ", " IDS5(2) ", " IDS5(3) ", 'Id': <uint32 40>,"
                    " 'Grid': <@(uuuu) (1, 2, 3, 4)>, 'Configurable': <true>, 'Id': <uint32 7>,"
                    " 'MinSize': <@(uu) (5, 6)>"),
     .expected = TITLE ID_LINES5(1) ID_LINES5(2) ID_LINES5(3)
         "Id=40\nGrid: HOffset=1 HSize=2 VOffset=3 VSize=4\nConfigurable=true\nId=7\n"
         "MinSize: HSize=5 VSize=6\n\n"},
    {.name = "sizes_before_configurable_false",
     .objects = ONE("'Grid': <@(uuuu) (1, 2, 3, 4)>, 'Id': <uint32 1>,"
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

void PrintTo(const section_case &c, std::ostream *os)
{
    *os << c.name;
}

class section : public testing::TestWithParam<section_case> {};

TEST_P(section, prints_exact_bytes)
{
    g_autoptr(GVariant) objects = parse(VIEW_AREA_OBJECTS_TYPE, GetParam().objects);
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(print_section(objects), GetParam().expected) << "as parsed";
    g_autoptr(GVariant) reply = reply_of(objects);
    for (const GDBusMessageByteOrder byte_order : byte_orders) {
        SCOPED_TRACE(byte_order_name(byte_order));
        g_autoptr(GVariant) delivered = received(reply, byte_order);
        ASSERT_NE(delivered, nullptr);
        g_autoptr(GVariant) delivered_objects = g_variant_get_child_value(delivered, 0);
        EXPECT_EQ(print_section(delivered_objects), GetParam().expected) << "as received";
    }
}

INSTANTIATE_TEST_SUITE_P(cases, section, testing::ValuesIn(section_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A reply whose bytes on the wire are damaged: the bytes `from` of the
// message, found once, are replaced by `to` of the same size, in each byte
// order. GDBus either refuses the message, with `error`, or delivers what
// the damaged bytes hold, and the section is `expected`; a row gives one.
struct wire_case {
    const char *name;
    const char *objects;
    std::string from;
    std::string to;
    const char *error;
    const char *expected;
};

using namespace std::string_literals;

const wire_case wire_cases[] = {
    // Keys that are not valid text, or lack their nul, never reach the
    // printer (which reads a key's data as its text): GDBus refuses the
    // whole reply.
    {.name = "key_not_utf8",
     .objects = ONE("'Configurable': <true>, 'Id': <uint32 1>, 'Camera': <uint32 2>"),
     .from = "Id"s,
     .to = "\xff" "d"s,
     .error = "Expected valid UTF-8 string but found invalid bytes at byte offset 0 (length of"
              " string is 2). The valid UTF-8 string up until that point was “”",
     .expected = nullptr},
    {.name = "key_without_nul",
     .objects = ONE("'Configurable': <true>, 'Id': <uint32 1>, 'Camera': <uint32 2>"),
     .from = "Id\0"s,
     .to = "Idx"s,
     .error = "Expected NUL byte after the string “Id” but found byte 120",
     .expected = nullptr},
    {.name = "configurable_key_not_utf8",
     .objects = ONE("'Configurable': <true>, 'Id': <uint32 1>"),
     .from = "Configurable"s,
     .to = "Configurab\xff" "e"s,
     .error = "Expected valid UTF-8 string but found invalid bytes at byte offset 10 (length of"
              " string is 12). The valid UTF-8 string up until that point was “Configurab”",
     .expected = nullptr},
    // A variant's signature changed to another type: what GDBus reads with
    // it, if anything.
    {.name = "number_with_a_type_too_large",
     .objects = ONE("'Configurable': <true>, 'Id': <uint32 1>"),
     .from = "Id\0\1u\0"s,
     .to = "Id\0\1t\0"s,
     .error = "Unexpected end of message while reading uint64.",
     .expected = nullptr},
    {.name = "size_with_a_type_too_large",
     .objects = ONE("'Configurable': <true>, 'MinSize': <@(uu) (1, 2)>"),
     .from = "(uu)"s,
     .to = "(tu)"s,
     .error = "Unexpected end of message while reading uint32.",
     .expected = nullptr},
    {.name = "flag_with_a_type_too_small",
     .objects = ONE("'Configurable': <true>, 'Id': <uint32 1>"),
     .from = "\1b\0"s,
     .to = "\1y\0"s,
     .error = nullptr,
     .expected = TITLE "\n"},
    {.name = "flag_read_as_a_number",
     .objects = ONE("'Configurable': <true>, 'Id': <uint32 1>"),
     .from = "\1b\0"s,
     .to = "\1u\0"s,
     .error = nullptr,
     .expected = TITLE "\n"},
    {.name = "number_read_as_another_type",
     .objects = ONE("'Configurable': <true>, 'Id': <uint32 1>"),
     .from = "Id\0\1u\0"s,
     .to = "Id\0\1i\0"s,
     .error = nullptr,
     .expected = TITLE "Configurable=true\n\n"},
};

void PrintTo(const wire_case &c, std::ostream *os)
{
    *os << c.name;
}

class wire : public testing::TestWithParam<wire_case> {};

TEST_P(wire, damaged_reply)
{
    const wire_case &c = GetParam();
    ASSERT_EQ(c.from.size(), c.to.size());
    ASSERT_NE(c.error == nullptr, c.expected == nullptr) << "a row gives an error or a section";
    g_autoptr(GVariant) objects = parse(VIEW_AREA_OBJECTS_TYPE, c.objects);
    ASSERT_NE(objects, nullptr);
    g_autoptr(GVariant) reply = reply_of(objects);
    for (const GDBusMessageByteOrder byte_order : byte_orders) {
        SCOPED_TRACE(byte_order_name(byte_order));
        std::string blob = reply_blob(reply, byte_order);
        const size_t at = blob.find(c.from);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(blob.find(c.from, at + 1), std::string::npos) << "ambiguous bytes to replace";
        blob.replace(at, c.from.size(), c.to);
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) delivered = read_reply(blob, &error);
        if (!delivered) {
            EXPECT_STREQ(error->message, c.error ? c.error : "(delivered)");
            continue;
        }
        g_autofree char *text = g_variant_print(delivered, TRUE);
        EXPECT_EQ(c.error, nullptr) << "delivered " << text;
        g_autoptr(GError) type_error = nullptr;
        g_autoptr(GVariant) delivered_objects = take_view_area_objects(delivered, &type_error);
        ASSERT_NE(delivered_objects, nullptr);
        EXPECT_EQ(print_section(delivered_objects), c.expected ? c.expected : "(refused)");
    }
}

INSTANTIATE_TEST_SUITE_P(cases, wire, testing::ValuesIn(wire_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The length of a message as GDBus reads it from the fixed header (its
// first 16 bytes), before it reads the rest. GLib sums the header's
// lengths in 32 bits: a header length near 2^32 wraps around to a length
// shorter than the fixed header itself, which no message has (found by
// fuzz_message, which skips such lengths).
struct length_case {
    const char *name;
    std::string header;
    gssize needed; // -1 for an error
    const char *error;
};

const length_case length_cases[] = {
    {.name = "little_endian",
     .header = "l\2\0\1\x20\0\0\0\1\0\0\0\x10\0\0\0"s,
     .needed = 64,
     .error = nullptr},
    {.name = "big_endian",
     .header = "B\2\0\1\0\0\0\x20\0\0\0\1\0\0\0\x10"s,
     .needed = 64,
     .error = nullptr},
    {.name = "header_length_wraps_around_to_zero",
     .header = "l\2\0\1\0\0\0\0\1\0\0\0\xf0\xff\xff\xff"s,
     .needed = 0,
     .error = nullptr},
    {.name = "header_length_wraps_around_below_the_fixed_header",
     .header = "B\2\0\1\0\0\0\x08\0\0\0\1\xff\xff\xff\xf0"s,
     .needed = 8,
     .error = nullptr},
    {.name = "over_the_largest_message",
     .header = "l\2\0\1\1\0\0\x08\1\0\0\0\x10\0\0\0"s,
     .needed = -1,
     .error = "Blob indicates that message exceeds maximum message length (128MiB)"},
    {.name = "no_byte_order",
     .header = "x\2\0\1\0\0\0\0\1\0\0\0\x10\0\0\0"s,
     .needed = -1,
     .error = "Unable to determine message blob length - given blob is malformed"},
};

void PrintTo(const length_case &c, std::ostream *os)
{
    *os << c.name;
}

class length : public testing::TestWithParam<length_case> {};

TEST_P(length, read_from_the_fixed_header)
{
    const length_case &c = GetParam();
    ASSERT_EQ(c.header.size(), 16U);
    g_autofree guchar *header = static_cast<guchar *>(g_memdup2(c.header.data(), 16));
    g_autoptr(GError) error = nullptr;
    EXPECT_EQ(g_dbus_message_bytes_needed(header, 16, &error), c.needed);
    if (c.error) {
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error->message, c.error);
    } else {
        EXPECT_EQ(error, nullptr) << error->message;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, length, testing::ValuesIn(length_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct reply_case {
    const char *name;
    const char *reply;
    const char *objects; // expected dictionary in text format, or nullptr
    const char *message; // expected error message, or nullptr
};

// A member type of 64 levels (63 arrays around a number): GDBus reads it
// from the wire, and the check names it without a GLib assertion.
#define A16 "aaaaaaaaaaaaaaaa"
#define DEEP_ARRAY_TYPE A16 A16 A16 "aaaaaaaaaaaaaaau"

const reply_case reply_cases[] = {
    {.name = "no_members", .reply = "()", .objects = nullptr, .message = nullptr},
    {.name = "objects",
     .reply = "({objectpath '/va/1': {'a.A': {'Id': <uint32 1>}}},)",
     .objects = "{objectpath '/va/1': {'a.A': {'Id': <uint32 1>}}}",
     .message = nullptr},
    {.name = "extra_members_ignored",
     .reply = "(@a{oa{sa{sv}}} {}, 'extra', 7)",
     .objects = "@a{oa{sa{sv}}} {}",
     .message = nullptr},
    {.name = "wrong_member_type",
     .reply = "('oops',)",
     .objects = nullptr,
     .message = "Reply holds type 's', expected 'a{oa{sa{sv}}}'"},
    {.name = "near_miss_member_type",
     .reply = "(@a{sa{sv}} {},)",
     .objects = nullptr,
     .message = "Reply holds type 'a{sa{sv}}', expected 'a{oa{sa{sv}}}'"},
    {.name = "deeply_nested_member",
     .reply = "(@" DEEP_ARRAY_TYPE " [],)",
     .objects = nullptr,
     .message = "Reply holds type '" DEEP_ARRAY_TYPE "', expected 'a{oa{sa{sv}}}'"},
};

void PrintTo(const reply_case &c, std::ostream *os)
{
    *os << c.name;
}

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
        g_autoptr(GVariant) delivered = received(parsed, byte_order);
        ASSERT_NE(delivered, nullptr);
        g_autoptr(GError) error = nullptr;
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

INSTANTIATE_TEST_SUITE_P(cases, reply, testing::ValuesIn(reply_cases),
                         [](const auto &info) { return std::string(info.param.name); });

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
