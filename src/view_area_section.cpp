// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
#include "view_area_section.h"

#include <cstring>

#include <gio/gio.h>

// The walk reads the reply as GDBus delivers it, a tree of values: taking a
// child is then a reference, not a copy. It avoids what would flatten an
// entry into serialised form (format strings with '&', lookups), and reads
// a value only for an entry whose key it prints.

namespace {

constexpr char section_title[] = "\n----- View Area -----\n\n";

enum class line_shape { none, number, boolean, size, geometry };

// The shape of a key's line; none for keys that are not printed. Equal
// bytes only: case and surrounding spaces count.
line_shape shape_of(const char *key)
{
    switch (key[0]) {
    case 'I':
        if (strcmp(key, "Id") == 0)
            return line_shape::number;
        break;
    case 'S':
        if (strcmp(key, "Source") == 0)
            return line_shape::number;
        break;
    case 'C':
        if (strcmp(key, "Camera") == 0)
            return line_shape::number;
        if (strcmp(key, "Configurable") == 0)
            return line_shape::boolean;
        if (strcmp(key, "CanvasSize") == 0)
            return line_shape::size;
        break;
    case 'V':
        if (strcmp(key, "ViewAreaGeometry") == 0)
            return line_shape::geometry;
        break;
    case 'M':
        if (strcmp(key, "MinSize") == 0 || strcmp(key, "MaxSize") == 0)
            return line_shape::size;
        break;
    case 'G':
        if (strcmp(key, "Grid") == 0)
            return line_shape::geometry;
        break;
    }
    return line_shape::none;
}

// A property entry ({sv}) with its key, taken out once.
struct property {
    GVariant *entry;
    GVariant *key_value;
    const char *key;
    line_shape shape;
};

void clear_property(property *p)
{
    g_clear_pointer(&p->key_value, g_variant_unref);
    g_clear_pointer(&p->entry, g_variant_unref);
}

G_DEFINE_AUTO_CLEANUP_CLEAR_FUNC(property, clear_property)

// GDBus builds every key with g_variant_new_string from text it has
// checked, so the key's data is that text and its nul (g_variant_get_string
// would check the type again; bench/README.md has what that costs).
void take_property(GVariant *properties, gsize index, property *p)
{
    p->entry = g_variant_get_child_value(properties, index);
    p->key_value = g_variant_get_child_value(p->entry, 0);
    p->key = static_cast<const char *>(g_variant_get_data(p->key_value));
    p->shape = shape_of(p->key);
}

// The content of the entry's variant, its one child.
GVariant *property_value(const property *p)
{
    g_autoptr(GVariant) boxed = g_variant_get_child_value(p->entry, 1);
    return g_variant_get_child_value(boxed, 0);
}

// Values come in any type a sender chooses: each getter is called only
// for the type it reads.
bool has_type(GVariant *value, const char *type)
{
    return strcmp(g_variant_get_type_string(value), type) == 0;
}

// Reads the members of a tuple of type (uu) or (uuuu), in member order.
bool read_members(GVariant *value, const char *type, guint32 *members, gsize n_members)
{
    if (!has_type(value, type))
        return false;
    for (gsize i = 0; i < n_members; i++) {
        g_autoptr(GVariant) member = g_variant_get_child_value(value, i);
        members[i] = g_variant_get_uint32(member);
    }
    return true;
}

bool read_boolean(GVariant *value, bool *flag)
{
    if (!has_type(value, "b"))
        return false;
    *flag = g_variant_get_boolean(value);
    return true;
}

// Only the first "Configurable" entry decides, and only when it holds a
// boolean.
bool lookup_configurable(GVariant *properties, gsize n, bool *configurable)
{
    for (gsize i = 0; i < n; i++) {
        g_auto(property) p = {};
        take_property(properties, i, &p);
        if (strcmp(p.key, "Configurable") == 0) {
            g_autoptr(GVariant) value = property_value(&p);
            return read_boolean(value, configurable);
        }
    }
    return false;
}

void print_size_line(FILE *out, const char *key, GVariant *value)
{
    guint32 size[2];
    if (read_members(value, "(uu)", size, 2))
        fprintf(out, "%s: HSize=%u VSize=%u\n", key, size[0], size[1]);
}

void print_geometry_line(FILE *out, const char *key, GVariant *value)
{
    guint32 geometry[4];
    if (read_members(value, "(uuuu)", geometry, 4))
        fprintf(out, "%s: HOffset=%u HSize=%u VOffset=%u VSize=%u\n", key, geometry[0],
                geometry[1], geometry[2], geometry[3]);
}

// Entries whose value is not of the type their key calls for are skipped.
void print_property(FILE *out, const property *p, bool configurable)
{
    if (p->shape == line_shape::none ||
        (!configurable && (p->shape == line_shape::size || p->shape == line_shape::geometry)))
        return;
    g_autoptr(GVariant) value = property_value(p);
    bool flag = false;
    switch (p->shape) {
    case line_shape::number:
        if (has_type(value, "u"))
            fprintf(out, "%s=%u\n", p->key, g_variant_get_uint32(value));
        break;
    case line_shape::boolean:
        if (read_boolean(value, &flag))
            fprintf(out, "%s=%s\n", p->key, flag ? "true" : "false");
        break;
    case line_shape::size:
        print_size_line(out, p->key, value);
        break;
    case line_shape::geometry:
        print_geometry_line(out, p->key, value);
        break;
    case line_shape::none:
        break;
    }
}

// An interface without a boolean "Configurable" contributes only the empty line.
void print_property_block(FILE *out, GVariant *properties)
{
    const gsize n = g_variant_n_children(properties);
    bool configurable = false;
    if (lookup_configurable(properties, n, &configurable)) {
        for (gsize i = 0; i < n; i++) {
            g_auto(property) p = {};
            take_property(properties, i, &p);
            print_property(out, &p, configurable);
        }
    }
    fputc('\n', out);
}

} // namespace

GVariant *take_view_area_objects(GVariant *reply, GError **error)
{
    if (!g_variant_is_of_type(reply, G_VARIANT_TYPE_TUPLE)) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                    "Reply has type '%s', expected a tuple", g_variant_get_type_string(reply));
        return nullptr;
    }
    if (g_variant_n_children(reply) == 0)
        return nullptr;
    g_autoptr(GVariant) objects = g_variant_get_child_value(reply, 0);
    if (!g_variant_is_of_type(objects, G_VARIANT_TYPE(VIEW_AREA_OBJECTS_TYPE))) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                    "Reply holds type '%s', expected '%s'", g_variant_get_type_string(objects),
                    VIEW_AREA_OBJECTS_TYPE);
        return nullptr;
    }
    return static_cast<GVariant *>(g_steal_pointer(&objects));
}

void print_view_area_section(FILE *out, GVariant *objects)
{
    fwrite(section_title, 1, sizeof section_title - 1, out);

    const gsize n_objects = g_variant_n_children(objects);
    for (gsize i = 0; i < n_objects; i++) {
        g_autoptr(GVariant) object = g_variant_get_child_value(objects, i);
        g_autoptr(GVariant) interfaces = g_variant_get_child_value(object, 1);
        const gsize n_interfaces = g_variant_n_children(interfaces);
        for (gsize j = 0; j < n_interfaces; j++) {
            g_autoptr(GVariant) iface = g_variant_get_child_value(interfaces, j);
            g_autoptr(GVariant) properties = g_variant_get_child_value(iface, 1);
            print_property_block(out, properties);
        }
    }
}
