// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// Fuzz target: the section printer on any object dictionary a reply can
// carry, with the fuzzer's effort on the values rather than the headers.
//
// The input is the serialised form of an a{oa{sa{sv}}} value, untrusted.
// Its normal form is sent as the body of a method return in each byte
// order and read back by GDBus (reply_round_trip), so that the printer
// gets the tree of values that GDBus delivers, as in the program. Values
// that cannot go into a message are skipped. For each byte order the
// printer must write the same bytes as for the normal form itself: what it
// prints depends on the values, not on how GLib holds them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_set_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_autoptr(GVariant) untrusted = g_variant_ref_sink(g_variant_new_from_data(
        G_VARIANT_TYPE(VIEW_AREA_OBJECTS_TYPE), data, size, FALSE, nullptr, nullptr));
    g_autoptr(GVariant) normal = g_variant_get_normal_form(untrusted);
    const std::string expected = printed_section(normal);

    g_autoptr(GVariant) body = g_variant_ref_sink(g_variant_new_tuple(&normal, 1));
    for (const GDBusMessageByteOrder byte_order : byte_orders) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) delivered = reply_round_trip(body, byte_order, &error);
        if (!delivered)
            return 0; // a value that cannot go into a message
        g_autoptr(GVariant) objects = take_view_area_objects(delivered, &error);
        if (!objects)
            abort(); // the dictionary that was sent
        if (printed_section(objects) != expected) {
            fprintf(stderr, "the section differs from that of the normal form\n");
            abort();
        }
    }
    return 0;
}
