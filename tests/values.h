// SPDX-License-Identifier: MIT
// What the in-process tests share: values written in GVariant text format,
// the two byte orders a reply can come in, and the section printed into
// memory.

#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "view_area_section.h"

// One object with one interface holding the given properties.
#define ONE(properties) "{objectpath '/va/1': {'com.norq.ViewArea1.ViewArea': {" properties "}}}"

inline constexpr GDBusMessageByteOrder byte_orders[] = {G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN,
                                                        G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN};

inline const char *byte_order_name(GDBusMessageByteOrder byte_order)
{
    return byte_order == G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN ? "big endian" : "little endian";
}

// Parses text as a value of type, or of any type when type is nullptr; a
// text that does not parse fails the case that reads it.
inline GVariant *parse(const char *type, const char *text)
{
    g_autoptr(GError) error = nullptr;
    GVariant *value = g_variant_parse(type ? G_VARIANT_TYPE(type) : nullptr, text, nullptr,
                                      nullptr, &error);
    if (!value)
        ADD_FAILURE() << "does not parse: " << error->message << "\n" << text;
    return value; // g_variant_parse returns a reference of our own
}

// The reply with objects as its one member.
inline GVariant *reply_of(GVariant *objects)
{
    return g_variant_ref_sink(g_variant_new_tuple(&objects, 1));
}

inline std::string print_section(GVariant *objects)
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
