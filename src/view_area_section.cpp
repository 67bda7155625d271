#include "view_area_section.h"

#include <gio/gio.h>

namespace {

constexpr char section_title[] = "\n----- View Area -----\n\n";

bool is_key(const char *key, const char *name)
{
    return g_strcmp0(key, name) == 0;
}

// Property entries are {sv}; the key is borrowed from the entry, the returned
// value is the content of the entry's variant.
GVariant *property_value(GVariant *entry, const char **key)
{
    g_variant_get_child(entry, 0, "&s", key);
    g_autoptr(GVariant) boxed = g_variant_get_child_value(entry, 1);
    return g_variant_get_variant(boxed);
}

// Only the first "Configurable" entry decides, and only when it holds a boolean.
bool lookup_configurable(GVariant *properties, bool *configurable)
{
    const gsize n = g_variant_n_children(properties);
    for (gsize i = 0; i < n; i++) {
        g_autoptr(GVariant) entry = g_variant_get_child_value(properties, i);
        const char *key = nullptr;
        g_autoptr(GVariant) value = property_value(entry, &key);
        if (!is_key(key, "Configurable"))
            continue;
        if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            return false;
        *configurable = g_variant_get_boolean(value);
        return true;
    }
    return false;
}

void print_size_line(FILE *out, const char *key, GVariant *value)
{
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE("(uu)")))
        return;
    guint32 h_size = 0, v_size = 0;
    g_variant_get(value, "(uu)", &h_size, &v_size);
    fprintf(out, "%s: HSize=%u VSize=%u\n", key, h_size, v_size);
}

// Entries whose value is not of the type their key calls for are skipped.
void print_property(FILE *out, const char *key, GVariant *value, bool configurable)
{
    if (is_key(key, "Id") || is_key(key, "Source") || is_key(key, "Camera")) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
            fprintf(out, "%s=%u\n", key, g_variant_get_uint32(value));
        return;
    }
    if (is_key(key, "Configurable")) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            fprintf(out, "%s=%s\n", key, g_variant_get_boolean(value) ? "true" : "false");
        return;
    }
    if (!configurable)
        return;
    if (is_key(key, "CanvasSize") || is_key(key, "MinSize") || is_key(key, "MaxSize"))
        print_size_line(out, key, value);
    else if (is_key(key, "ViewAreaGeometry") || is_key(key, "Grid"))
        print_geometry_line(out, key, value);
}

// An interface without a boolean "Configurable" contributes only the empty line.
void print_property_block(FILE *out, GVariant *properties)
{
    bool configurable = false;
    if (lookup_configurable(properties, &configurable)) {
        const gsize n = g_variant_n_children(properties);
        for (gsize i = 0; i < n; i++) {
            g_autoptr(GVariant) entry = g_variant_get_child_value(properties, i);
            const char *key = nullptr;
            g_autoptr(GVariant) value = property_value(entry, &key);
            print_property(out, key, value, configurable);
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

void print_geometry_line(FILE *out, const char *key, GVariant *value)
{
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE("(uuuu)")))
        return;
    guint32 h_offset = 0, h_size = 0, v_offset = 0, v_size = 0;
    g_variant_get(value, "(uuuu)", &h_offset, &h_size, &v_offset, &v_size);
    fprintf(out, "%s: HOffset=%u HSize=%u VOffset=%u VSize=%u\n", key, h_offset, h_size, v_offset,
            v_size);
}
