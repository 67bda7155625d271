// The section printer, in process: each case is an object dictionary in
// GVariant text format and the exact bytes the printer must write for it.

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "view_area_section.h"

namespace {

#define TITLE "\n----- View Area -----\n\n"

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
// A size line that waits for the flag, the flag, and entries after it.
#define AFTER_IDS                                                                           \
    "'Grid': <@(uuuu) (1, 2, 3, 4)>, 'Configurable': <true>, 'Id': <uint32 7>,"             \
    " 'MinSize': <@(uu) (5, 6)>"
#define AFTER_ID_LINES                                                                      \
    "Grid: HOffset=1 HSize=2 VOffset=3 VSize=4\nConfigurable=true\nId=7\n"                 \
    "MinSize: HSize=5 VSize=6\n\n"

const section_case section_cases[] = {
    {"empty_dictionary", "@a{oa{sa{sv}}} {}", TITLE},
    {"object_without_interfaces", "{objectpath '/va/1': @a{sa{sv}} {}}", TITLE},
    {"empty_properties", ONE(""), TITLE "\n"},
    {"configurable_missing", ONE("'Id': <uint32 1>, 'Grid': <@(uuuu) (0, 16, 0, 9)>"), TITLE "\n"},
    {"configurable_not_boolean", ONE("'Id': <uint32 1>, 'Configurable': <uint32 1>"), TITLE "\n"},
    {"first_configurable_decides",
     ONE("'Configurable': <'yes'>, 'Id': <uint32 1>, 'Configurable': <true>"), TITLE "\n"},
    {"configurable_true",
     ONE("'Id': <uint32 2>, 'Camera': <uint32 1>, 'Configurable': <true>,"
         " 'CanvasSize': <@(uu) (640, 480)>, 'Grid': <@(uuuu) (0, 16, 0, 9)>, 'Name': <'Door'>"),
     TITLE "Id=2\nCamera=1\nConfigurable=true\nCanvasSize: HSize=640 VSize=480\n"
           "Grid: HOffset=0 HSize=16 VOffset=0 VSize=9\n\n"},
    {"configurable_false",
     ONE("'Id': <uint32 2>, 'Camera': <uint32 1>, 'Configurable': <false>,"
         " 'CanvasSize': <@(uu) (640, 480)>, 'Grid': <@(uuuu) (0, 16, 0, 9)>, 'Name': <'Door'>"),
     TITLE "Id=2\nCamera=1\nConfigurable=false\n\n"},
    {"all_keys_in_dictionary_order",
     ONE("'MaxSize': <@(uu) (1920, 1080)>, 'Grid': <@(uuuu) (1, 2, 3, 4)>, 'Source': <uint32 7>,"
         " 'Configurable': <true>, 'ViewAreaGeometry': <@(uuuu) (10, 20, 30, 40)>,"
         " 'Camera': <uint32 3>, 'MinSize': <@(uu) (16, 9)>, 'Id': <uint32 5>,"
         " 'CanvasSize': <@(uu) (3840, 2160)>"),
     TITLE "MaxSize: HSize=1920 VSize=1080\n"
           "Grid: HOffset=1 HSize=2 VOffset=3 VSize=4\n"
           "Source=7\n"
           "Configurable=true\n"
           "ViewAreaGeometry: HOffset=10 HSize=20 VOffset=30 VSize=40\n"
           "Camera=3\n"
           "MinSize: HSize=16 VSize=9\n"
           "Id=5\n"
           "CanvasSize: HSize=3840 VSize=2160\n\n"},
    {"keys_differing_in_case_or_space",
     ONE("'Configurable': <true>, 'id': <uint32 1>, 'Id ': <uint32 2>, 'GRID': <@(uuuu) (1, 2, 3, 4)>,"
         " 'canvasSize': <@(uu) (1, 2)>, ' Camera': <uint32 3>, 'Configurable ': <false>"),
     TITLE "Configurable=true\n\n"},
    {"duplicate_keys_each_at_their_place",
     ONE("'Id': <uint32 1>, 'Configurable': <true>, 'Id': <uint32 2>, 'Configurable': <false>"),
     TITLE "Id=1\nConfigurable=true\nId=2\nConfigurable=false\n\n"},
    {"largest_numbers",
     ONE("'Id': <uint32 4294967295>, 'Configurable': <true>,"
         " 'Grid': <@(uuuu) (4294967295, 0, 4294967295, 0)>"),
     TITLE "Id=4294967295\nConfigurable=true\n"
           "Grid: HOffset=4294967295 HSize=0 VOffset=4294967295 VSize=0\n\n"},
    {"wrong_value_types_are_skipped",
     ONE("'Id': <'1'>, 'Source': <int32 -1>, 'Camera': <uint64 3>, 'Configurable': <true>,"
         " 'Configurable': <'false'>, 'CanvasSize': <@(uuuu) (1, 2, 3, 4)>,"
         " 'ViewAreaGeometry': <@(uu) (1, 2)>, 'MinSize': <@(ii) (-1, -2)>,"
         " 'MaxSize': <@(uuu) (1, 2, 3)>, 'Grid': <@au [1, 2, 3, 4]>, 'Camera': <uint32 3>"),
     TITLE "Configurable=true\nCamera=3\n\n"},
    // Long runs of printable entries before the first "Configurable" all
    // come out, in order.
    {"printable_entries_before_configurable_15",
     ONE("'Name': <'a'>, " IDS5(1) ", " IDS5(2) ", 'Id': <uint32 30>, 'Id': <uint32 31>,"
         " 'Id': <uint32 32>, 'Id': <uint32 33>, " AFTER_IDS),
     TITLE ID_LINES5(1) ID_LINES5(2) "Id=30\nId=31\nId=32\nId=33\n" AFTER_ID_LINES},
    {"printable_entries_before_configurable_16",
     ONE("'Name': <'a'>, " IDS5(1) ", " IDS5(2) ", " IDS5(3) ", " AFTER_IDS),
     TITLE ID_LINES5(1) ID_LINES5(2) ID_LINES5(3) AFTER_ID_LINES},
    {"printable_entries_before_configurable_17",
     ONE("'Name': <'a'>, " IDS5(1) ", " IDS5(2) ", " IDS5(3) ", 'Id': <uint32 40>, " AFTER_IDS),
     TITLE ID_LINES5(1) ID_LINES5(2) ID_LINES5(3) "Id=40\n" AFTER_ID_LINES},
    {"sizes_before_configurable_false",
     ONE("'Grid': <@(uuuu) (1, 2, 3, 4)>, 'Id': <uint32 1>, 'CanvasSize': <@(uu) (1, 2)>,"
         " 'Configurable': <false>, 'Configurable': <true>, 'MaxSize': <@(uu) (3, 4)>"),
     TITLE "Id=1\nConfigurable=false\nConfigurable=true\n\n"},
    {"two_objects_with_two_interfaces",
     "{objectpath '/va/1': {'a.A': {'Id': <uint32 1>, 'Configurable': <false>},"
     "                      'b.B': {'Id': <uint32 2>}},"
     " objectpath '/va/2': {'a.A': @a{sv} {},"
     "                      'b.B': {'Configurable': <false>, 'Camera': <uint32 4>}}}",
     TITLE "Id=1\nConfigurable=false\n\n\n\nConfigurable=false\nCamera=4\n\n"},
};

void PrintTo(const section_case &c, std::ostream *os)
{
    *os << c.name;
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

// Parses text as a value of type, or of any type when type is nullptr.
GVariant *parse(const char *type, const char *text)
{
    g_autoptr(GError) error = nullptr;
    GVariant *value = g_variant_parse(type ? G_VARIANT_TYPE(type) : nullptr, text, nullptr,
                                      nullptr, &error);
    EXPECT_EQ(error, nullptr) << error->message;
    return value;  // g_variant_parse returns a reference of our own
}

// The same value as it arrives from the bus: serialised, and not trusted.
GVariant *as_received(GVariant *value)
{
    g_autoptr(GBytes) bytes = g_variant_get_data_as_bytes(value);
    return g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(value), bytes, FALSE));
}

class section : public testing::TestWithParam<section_case> {};

TEST_P(section, prints_exact_bytes)
{
    g_autoptr(GVariant) objects = parse(VIEW_AREA_OBJECTS_TYPE, GetParam().objects);
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(print_section(objects), GetParam().expected) << "as parsed";
    g_autoptr(GVariant) received = as_received(objects);
    EXPECT_EQ(print_section(received), GetParam().expected) << "as received";
}

INSTANTIATE_TEST_SUITE_P(cases, section, testing::ValuesIn(section_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Serialised data that is not in normal form, as an untrusted sender may
// send it: the bytes `from` of the serialised dictionary, found once, are
// replaced by `to` of the same length.
struct corrupt_case {
    const char *name;
    const char *objects;
    const char *from;
    size_t size;
    const char *to;
    const char *expected;
};

#define BYTES(literal) literal, sizeof(literal) - 1

const corrupt_case corrupt_cases[] = {
    // Keys that are not valid text read as "" and are skipped.
    {"key_not_utf8", ONE("'Configurable': <true>, 'Id': <uint32 1>, 'Camera': <uint32 2>"),
     BYTES("Id"), "\xff" "d", TITLE "Configurable=true\nCamera=2\n\n"},
    {"key_without_nul", ONE("'Configurable': <true>, 'Id': <uint32 1>, 'Camera': <uint32 2>"),
     BYTES("Id\0"), "Idx", TITLE "Configurable=true\nCamera=2\n\n"},
    {"configurable_key_not_utf8", ONE("'Configurable': <true>, 'Id': <uint32 1>"),
     BYTES("Configurable"), "Configurab\xff" "e", TITLE "\n"},
    // A variant whose type does not fit its data holds () instead: skipped,
    // never printed as 0.
    {"number_with_a_type_too_large", ONE("'Configurable': <true>, 'Id': <uint32 1>"),
     BYTES("\0u"), "\0t",
     TITLE "Configurable=true\n\n"},
    {"size_with_a_type_too_large", ONE("'Configurable': <true>, 'MinSize': <@(uu) (1, 2)>"),
     BYTES("(uu)"), "(tu)", TITLE "Configurable=true\n\n"},
    {"flag_with_a_type_too_small", ONE("'Configurable': <true>, 'Id': <uint32 1>"),
     BYTES("\0b"), "\0u",
     TITLE "\n"},
    // A variant whose type fits its data is read as that type.
    {"number_read_as_another_type", ONE("'Configurable': <true>, 'Id': <uint32 1>"),
     BYTES("\0u"), "\0i",
     TITLE "Configurable=true\n\n"},
};

void PrintTo(const corrupt_case &c, std::ostream *os)
{
    *os << c.name;
}

class corrupt : public testing::TestWithParam<corrupt_case> {};

TEST_P(corrupt, prints_only_what_the_data_holds)
{
    const corrupt_case &c = GetParam();
    g_autoptr(GVariant) parsed = parse(VIEW_AREA_OBJECTS_TYPE, c.objects);
    ASSERT_NE(parsed, nullptr);
    std::string data(static_cast<const char *>(g_variant_get_data(parsed)),
                     g_variant_get_size(parsed));
    const std::string from(c.from, c.size), to(c.to, c.size);
    const size_t at = data.find(from);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(data.find(from, at + 1), std::string::npos) << "ambiguous bytes to replace";
    data.replace(at, from.size(), to);
    g_autoptr(GBytes) bytes = g_bytes_new(data.data(), data.size());
    g_autoptr(GVariant) objects = g_variant_ref_sink(
        g_variant_new_from_bytes(G_VARIANT_TYPE(VIEW_AREA_OBJECTS_TYPE), bytes, FALSE));
    EXPECT_EQ(print_section(objects), c.expected);
}

INSTANTIATE_TEST_SUITE_P(cases, corrupt, testing::ValuesIn(corrupt_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct reply_case {
    const char *name;
    const char *reply;
    const char *objects;  // expected dictionary in text format, or nullptr
    const char *message;  // expected error message, or nullptr
};

// A member type of 64 levels (63 arrays around a number), as deep as a D-Bus
// message may nest: the untrusted reply is taken apart without a GLib assertion.
#define A16 "aaaaaaaaaaaaaaaa"
#define DEEP_ARRAY_TYPE A16 A16 A16 "aaaaaaaaaaaaaaau"

const reply_case reply_cases[] = {
    {"no_members", "()", nullptr, nullptr},
    {"objects", "({objectpath '/va/1': {'a.A': {'Id': <uint32 1>}}},)",
     "{objectpath '/va/1': {'a.A': {'Id': <uint32 1>}}}", nullptr},
    {"extra_members_ignored", "(@a{oa{sa{sv}}} {}, 'extra', 7)", "@a{oa{sa{sv}}} {}", nullptr},
    {"wrong_member_type", "('oops',)", nullptr,
     "Reply holds type 's', expected 'a{oa{sa{sv}}}'"},
    {"near_miss_member_type", "(@a{sa{sv}} {},)", nullptr,
     "Reply holds type 'a{sa{sv}}', expected 'a{oa{sa{sv}}}'"},
    {"not_a_tuple", "@a{oa{sa{sv}}} {}", nullptr,
     "Reply has type 'a{oa{sa{sv}}}', expected a tuple"},
    {"deeply_nested_member", "(@" DEEP_ARRAY_TYPE " [],)", nullptr,
     "Reply holds type '" DEEP_ARRAY_TYPE "', expected 'a{oa{sa{sv}}}'"},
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
    g_autoptr(GVariant) received = as_received(parsed);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) objects = take_view_area_objects(received, &error);
    if (c.message) {
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error->message, c.message);
    } else {
        EXPECT_EQ(error, nullptr);
    }
    if (c.objects) {
        g_autoptr(GVariant) expected = parse(VIEW_AREA_OBJECTS_TYPE, c.objects);
        ASSERT_NE(objects, nullptr);
        EXPECT_TRUE(g_variant_equal(objects, expected));
    } else {
        EXPECT_EQ(objects, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, reply, testing::ValuesIn(reply_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
