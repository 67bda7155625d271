// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>

#include <glib.h>

// Type of the reply's first member: object path -> interface -> properties.
#define VIEW_AREA_OBJECTS_TYPE "a{oa{sa{sv}}}"

// Takes the object dictionary out of a GetManagedObjects reply. Returns a new
// reference, or nullptr: with error unset when the reply has no members (there
// is nothing to report), with error set when the first member has another type.
GVariant *take_view_area_objects(GVariant *reply, GError **error);

// Writes the titled view-area section for an object dictionary of type
// VIEW_AREA_OBJECTS_TYPE. The dictionary is borrowed. It is the tree of
// values that GDBus delivers for a reply: built by GDBus from the message
// with g_variant_new_* and builders, every string already checked. Values
// of any type may stand in its variants. A caller with untrusted
// serialised data passes its g_variant_get_normal_form instead.
void print_view_area_section(FILE *out, GVariant *objects);
