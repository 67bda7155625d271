// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// What the program relies on GDBus and GLib for, pinned by cases that run
// no code of the program's own: GDBus refuses a reply whose bytes are
// damaged in ways the printer does not check for (it reads a key's data as
// its text, and so needs valid, terminated strings), or delivers values of
// the types the damaged bytes say, which the printer then skips; and GLib
// reads a message's length from its fixed header as these cases show, and
// makes no message of a header whose lengths pass 2^32. They
// stay because a GLib that behaved otherwise would break the program
// without any test of its own code failing: here the change shows first.

#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "cases.h"
#include "gvariant_text.h"
#include "printed_section.h"
#include "reply_message.h"
#include "view_area_section.h"

namespace {

// A reply whose bytes on the wire are damaged: the bytes `from` of the
// message, found once, are replaced by `to` of the same size, in each byte
// order. GDBus either refuses the message (expected is nullptr) or delivers
// what the damaged bytes hold, and the section is `expected`. What matters
// is which of the two, and the section: not the words of GLib's error.
// A row that is `or_refused` holds bytes that a D-Bus message must not
// have but that GLib does not check today; refusing them is as good.
struct wire_case {
    const char *name;
    const char *objects;
    std::string from;
    std::string to;
    const char *expected;
    bool or_refused;
};

using namespace std::string_literals;

const wire_case wire_cases[] = {
    // Keys that are not valid text, or lack their nul, never reach the
    // printer (which reads a key's data as its text): GDBus refuses the
    // whole reply.
    {.name = "key_not_utf8",
     .objects = VIEW_AREA("'Configurable': <true>, 'Id': <uint32 1>, 'Camera': <uint32 2>"),
     .from = "Id"s,
     .to = "\xff" "d"s,
     .expected = nullptr,
     .or_refused = false},
    {.name = "key_without_nul",
     .objects = VIEW_AREA("'Configurable': <true>, 'Id': <uint32 1>, 'Camera': <uint32 2>"),
     .from = "Id\0"s,
     .to = "Idx"s,
     .expected = nullptr,
     .or_refused = false},
    {.name = "configurable_key_not_utf8",
     .objects = VIEW_AREA("'Configurable': <true>, 'Id': <uint32 1>"),
     .from = "Configurable"s,
     .to = "Configurab\xff" "e"s,
     .expected = nullptr,
     .or_refused = false},
    // A variant's signature changed to another type: what GDBus reads with
    // it, if anything. A value that would run past the message's end is
    // refused.
    {.name = "number_with_a_type_too_large",
     .objects = VIEW_AREA("'Configurable': <true>, 'Id': <uint32 1>"),
     .from = "Id\0\1u\0"s,
     .to = "Id\0\1t\0"s,
     .expected = nullptr,
     .or_refused = false},
    {.name = "size_with_a_type_too_large",
     .objects = VIEW_AREA("'Configurable': <true>, 'MinSize': <@(uu) (1, 2)>"),
     .from = "(uu)"s,
     .to = "(tu)"s,
     .expected = nullptr,
     .or_refused = false},
    // The byte read leaves three bytes of the boolean as padding before the
    // next entry; in big-endian order they are not zero.
    {.name = "flag_with_a_type_too_small",
     .objects = VIEW_AREA("'Configurable': <true>, 'Id': <uint32 1>"),
     .from = "\1b\0"s,
     .to = "\1y\0"s,
     .expected = TITLE "\n",
     .or_refused = true},
    {.name = "flag_read_as_a_number",
     .objects = VIEW_AREA("'Configurable': <true>, 'Id': <uint32 1>"),
     .from = "\1b\0"s,
     .to = "\1u\0"s,
     .expected = TITLE "\n",
     .or_refused = false},
    {.name = "number_read_as_another_type",
     .objects = VIEW_AREA("'Configurable': <true>, 'Id': <uint32 1>"),
     .from = "Id\0\1u\0"s,
     .to = "Id\0\1i\0"s,
     .expected = TITLE "Configurable=true\n\n",
     .or_refused = false},
};

class wire : public testing::TestWithParam<wire_case> {};

TEST_P(wire, damaged_reply)
{
    const wire_case &c = GetParam();
    ASSERT_EQ(c.from.size(), c.to.size());
    ASSERT_TRUE(c.expected || !c.or_refused) << "or_refused is for a row that GDBus may deliver";
    g_autoptr(GVariant) objects = parse(VIEW_AREA_OBJECTS_TYPE, c.objects);
    ASSERT_NE(objects, nullptr);
    g_autoptr(GVariant) reply = reply_of(objects);
    for (const GDBusMessageByteOrder byte_order : byte_orders) {
        SCOPED_TRACE(byte_order_name(byte_order));
        gsize size = 0;
        g_autoptr(GError) send_error = nullptr;
        g_autofree guchar *sent = reply_message_blob(reply, byte_order, &size, &send_error);
        ASSERT_NE(sent, nullptr) << send_error->message;
        std::string blob(reinterpret_cast<const char *>(sent), size);
        const size_t at = blob.find(c.from);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(blob.find(c.from, at + 1), std::string::npos) << "ambiguous bytes to replace";
        blob.replace(at, c.from.size(), c.to);
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) delivered = reply_from_blob(
            reinterpret_cast<const guchar *>(blob.data()), blob.size(), &error);
        if (!delivered) {
            ASSERT_NE(error, nullptr) << "refused without an error";
            EXPECT_TRUE(!c.expected || c.or_refused) << "refused: " << error->message;
            continue;
        }
        g_autofree char *text = g_variant_print(delivered, TRUE);
        ASSERT_NE(c.expected, nullptr) << "delivered " << text;
        g_autoptr(GError) type_error = nullptr;
        g_autoptr(GVariant) delivered_objects = take_view_area_objects(delivered, &type_error);
        ASSERT_NE(delivered_objects, nullptr);
        EXPECT_EQ(printed_section(delivered_objects), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, wire, testing::ValuesIn(wire_cases), row_name());

// The length of a message as GDBus reads it from the fixed header (its
// first 16 bytes), before it reads the rest; -1 with an error when GLib
// refuses the header. A header length near 2^32 makes the sum of the
// header's lengths pass 2^32: a GLib that sums them in 32 bits gets a
// length shorter than the fixed header itself, which no message has (found
// by fuzz_message, which skips such lengths); a later GLib, or one patched,
// refuses the header. Both are safe for the program, and `or_refused` rows
// accept exactly those two: what no GLib may give is a length that makes a
// message out of such a header.
struct length_case {
    const char *name;
    std::string header;
    gssize needed; // -1 when GLib refuses the header
    bool or_refused;
};

const length_case length_cases[] = {
    {.name = "little_endian",
     .header = "l\2\0\1\x20\0\0\0\1\0\0\0\x10\0\0\0"s,
     .needed = 64,
     .or_refused = false},
    {.name = "big_endian",
     .header = "B\2\0\1\0\0\0\x20\0\0\0\1\0\0\0\x10"s,
     .needed = 64,
     .or_refused = false},
    {.name = "header_length_wraps_around_to_zero",
     .header = "l\2\0\1\0\0\0\0\1\0\0\0\xf0\xff\xff\xff"s,
     .needed = 0,
     .or_refused = true},
    {.name = "header_length_wraps_around_below_the_fixed_header",
     .header = "B\2\0\1\0\0\0\x08\0\0\0\1\xff\xff\xff\xf0"s,
     .needed = 8,
     .or_refused = true},
    {.name = "over_the_largest_message",
     .header = "l\2\0\1\1\0\0\x08\1\0\0\0\x10\0\0\0"s,
     .needed = -1,
     .or_refused = false},
    {.name = "no_byte_order",
     .header = "x\2\0\1\0\0\0\0\1\0\0\0\x10\0\0\0"s,
     .needed = -1,
     .or_refused = false},
};

class length : public testing::TestWithParam<length_case> {};

TEST_P(length, read_from_the_fixed_header)
{
    const length_case &c = GetParam();
    ASSERT_EQ(c.header.size(), 16U);
    g_autofree guchar *header = static_cast<guchar *>(g_memdup2(c.header.data(), 16));
    g_autoptr(GError) error = nullptr;
    const gssize needed = g_dbus_message_bytes_needed(header, 16, &error);
    if (needed == -1) {
        ASSERT_NE(error, nullptr) << "refused without an error";
        EXPECT_TRUE(c.needed == -1 || c.or_refused) << "refused: " << error->message;
    } else {
        EXPECT_EQ(error, nullptr) << error->message;
        EXPECT_EQ(needed, c.needed);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, length, testing::ValuesIn(length_cases), row_name());

} // namespace
