// SPDX-License-Identifier: MIT
// The stand-in's generated reply.

#include "generated_reply.h"

#include "generated_view_areas.h"
#include "view_area_keys.h"

namespace {

// Builds a reply body of n numbered view areas as nested GVariants and puts it on a D-Bus message,
// at an exact total size if one is asked for. The small helpers wrap values and consume floating
// references; view_area_entry combines them into one dictionary entry that its caller owns, and
// generated_reply joins the entries into a tuple. set_generated_body drives this: it sets the
// plain body, measures the serialised message, then rebuilds the last entry with a longer name and
// measures again.
GVariant *property(const char *key, GVariant *value)
{
    return g_variant_new_dict_entry(g_variant_new_string(key), g_variant_new_variant(value));
}

GVariant *uint32_pair(guint32 first, guint32 second)
{
    GVariant *members[] = {g_variant_new_uint32(first), g_variant_new_uint32(second)};
    return g_variant_new_tuple(members, G_N_ELEMENTS(members));
}

GVariant *uint32_quadruple(guint32 first, guint32 second, guint32 third, guint32 fourth)
{
    GVariant *members[] = {g_variant_new_uint32(first), g_variant_new_uint32(second),
                           g_variant_new_uint32(third), g_variant_new_uint32(fourth)};
    return g_variant_new_tuple(members, G_N_ELEMENTS(members));
}

// Both take the floating reference of child, as GVariant's constructors do.
GVariant *array_of_one(const GVariantType *type, GVariant *child)
{
    return g_variant_new_array(type, &child, 1);
}

GVariant *tuple_of_one(GVariant *child)
{
    return g_variant_new_tuple(&child, 1);
}

// The properties of generated view area i. Name, which the report does not
// print, comes last, so that the reply's last bytes are the characters of
// the last view area's name, and padding there grows the message by exactly
// its own length. The properties that all view areas share are made once
// (a reply of 70000 view areas is built in a fraction of a second).
GVariant *view_area_entry(unsigned i, const char *name)
{
    // Made on the first call and kept for the life of the process. Sinking gives this table
    // references of its own, so each array built from the entries adds another; left floating,
    // they would belong to the first array and die with it.
    static GVariant *const shared[] = {
        g_variant_ref_sink(property(VIEW_AREA_KEY_CONFIGURABLE, g_variant_new_boolean(TRUE))),
        g_variant_ref_sink(property(VIEW_AREA_KEY_CANVAS_SIZE,
                                    uint32_pair(generated_canvas_size[0], generated_canvas_size[1]))),
        g_variant_ref_sink(property(VIEW_AREA_KEY_MIN_SIZE,
                                    uint32_pair(generated_min_size[0], generated_min_size[1]))),
        g_variant_ref_sink(property(VIEW_AREA_KEY_MAX_SIZE,
                                    uint32_pair(generated_max_size[0], generated_max_size[1]))),
        g_variant_ref_sink(property(VIEW_AREA_KEY_GRID,
                                    uint32_quadruple(generated_grid[0], generated_grid[1],
                                                     generated_grid[2], generated_grid[3]))),
    };
    // View area 1925, for example, gets id 1925, source 1, camera 5 and geometry {5, 1920, 845,
    // 1080}.
    const generated_view_area area = generated_view_area_number(i);
    // The new entries are floating and pass to the array made below, while the shared ones gain a
    // reference there, so nothing here needs an unref.
    GVariant *properties[] = {
        property(VIEW_AREA_KEY_ID, g_variant_new_uint32(area.id)),
        property(VIEW_AREA_KEY_SOURCE, g_variant_new_uint32(area.source)),
        property(VIEW_AREA_KEY_CAMERA, g_variant_new_uint32(area.camera)),
        shared[0],
        shared[1],
        property(VIEW_AREA_KEY_GEOMETRY, uint32_quadruple(area.geometry[0], area.geometry[1],
                                                          area.geometry[2], area.geometry[3])),
        shared[2],
        shared[3],
        shared[4],
        property("Name", g_variant_new_string(name)),
    };
    g_autofree char *path = g_strdup_printf("/com/norq/ViewArea1/ViewArea/%u", i);
    // Sinking turns the floating entry into a full reference, which the caller has to unref. The
    // path is copied into the variant, so freeing it on return is fine.
    return g_variant_ref_sink(g_variant_new_dict_entry(
        g_variant_new_object_path(path),
        array_of_one(G_VARIANT_TYPE("{sa{sv}}"),
                     g_variant_new_dict_entry(
                         g_variant_new_string("com.norq.ViewArea1.ViewArea"),
                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), properties,
                                             G_N_ELEMENTS(properties))))));
}

// The element type is passed because an empty array has no child to infer it from: with n at 0 the
// result is still an (a{oa{sa{sv}}}). The entries come with full references, so the array adds its
// own and the caller keeps theirs.
GVariant *generated_reply(GVariant *const *view_areas, unsigned n)
{
    return g_variant_ref_sink(
        tuple_of_one(g_variant_new_array(G_VARIANT_TYPE("{oa{sa{sv}}}"), view_areas, n)));
}

// Serialises the whole message just to learn its length and drops the bytes, so the cost grows
// with the body.
bool message_size(GDBusMessage *message, GDBusConnection *connection, gsize *size, GError **error)
{
    g_autofree guchar *blob = g_dbus_message_to_blob(
        message, size, g_dbus_connection_get_capabilities(connection), error);
    return blob != nullptr;
}

} // namespace

// A false return leaves a body on message that does not have the requested size, so check the
// result before sending.
bool set_generated_body(GDBusMessage *message, GDBusConnection *connection, unsigned n,
                        gsize size, GError **error)
{
    g_autoptr(GPtrArray) view_areas =
        g_ptr_array_new_full(n, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    for (unsigned i = 1; i <= n; i++) {
        g_autofree char *name = g_strdup_printf("Area %u", i);
        g_ptr_array_add(view_areas, view_area_entry(i, name));
    }
    // Points into the array's own storage: a slot written here is what the array unrefs at the
    // end, and adding entries later could make the pointer stale.
    auto *items = reinterpret_cast<GVariant **>(view_areas->pdata);
    g_autoptr(GVariant) body = generated_reply(items, n);
    g_dbus_message_set_body(message, body);
    // Zero means that no size was asked for, which also skips the cost of measuring.
    if (!size)
        return true;
    gsize unpadded = 0;
    if (!message_size(message, connection, &unpadded, error))
        return false;
    // Padding can only lengthen the message, and it needs a last view area to go into. An exact
    // fit passes and gets no spaces.
    if (n == 0 || unpadded > size) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                    "%u view areas take %zu bytes, cannot make %zu", n, unpadded, size);
        return false;
    }
    g_autofree char *name = g_strdup_printf("Area %u", n);
    // An empty string printed in a field as wide as the shortfall gives that many spaces: with
    // size 1000 and unpadded 990, the name is followed by 10.
    g_autofree char *padded = g_strdup_printf("%s%*s", name, static_cast<int>(size - unpadded), "");
    // This drops the array's reference; the first body still holds its own. The new entry must
    // fill the slot, or the array would unref the old one twice.
    g_variant_unref(items[n - 1]);
    items[n - 1] = view_area_entry(n, padded);
    g_autoptr(GVariant) padded_body = generated_reply(items, n);
    // Replaces the first body. Both have the same type, so the signature in the header stays the
    // same and the name alone changes the length.
    g_dbus_message_set_body(message, padded_body);
    gsize padded_size = 0;
    if (!message_size(message, connection, &padded_size, error))
        return false;
    // Confirms by measurement that each space added one byte, instead of relying on the layout.
    if (padded_size != size) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "padded reply takes %zu bytes, not %zu",
                    padded_size, size);
        return false;
    }
    return true;
}
