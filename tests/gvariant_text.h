// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// Values written in GVariant text format, as the in-process tests give
// them.

#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

// The dictionary of one view area: one object with one interface, holding
// the given properties.
#define VIEW_AREA(properties) \
    "{objectpath '/va/1': {'com.norq.ViewArea1.ViewArea': {" properties "}}}"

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
