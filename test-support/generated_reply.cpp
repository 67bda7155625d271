// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The stand-in's generated reply.

#include "generated_reply.h"

#include "generated_view_areas.h"
#include "view_area_keys.h"

namespace {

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
    static GVariant *const configurable[] = {
        g_variant_ref_sink(property(VIEW_AREA_KEY_CONFIGURABLE, g_variant_new_boolean(FALSE))),
        g_variant_ref_sink(property(VIEW_AREA_KEY_CONFIGURABLE, g_variant_new_boolean(TRUE))),
    };
    static GVariant *const shared[] = {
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
    const generated_view_area area = generated_view_area_number(i);
    GVariant *properties[] = {
        property(VIEW_AREA_KEY_ID, g_variant_new_uint32(area.id)),
        property(VIEW_AREA_KEY_SOURCE, g_variant_new_uint32(area.source)),
        property(VIEW_AREA_KEY_CAMERA, g_variant_new_uint32(area.camera)),
        configurable[area.configurable],
        shared[0],
        property(VIEW_AREA_KEY_GEOMETRY, uint32_quadruple(area.geometry[0], area.geometry[1],
                                                          area.geometry[2], area.geometry[3])),
        shared[1],
        shared[2],
        shared[3],
        property("Name", g_variant_new_string(name)),
    };
    g_autofree char *path = g_strdup_printf("/com/norq/ViewArea1/ViewArea/%u", i);
    return g_variant_ref_sink(g_variant_new_dict_entry(
        g_variant_new_object_path(path),
        array_of_one(G_VARIANT_TYPE("{sa{sv}}"),
                     g_variant_new_dict_entry(
                         g_variant_new_string("com.norq.ViewArea1.ViewArea"),
                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), properties,
                                             G_N_ELEMENTS(properties))))));
}

GVariant *body_of(GVariant *const *view_areas, unsigned n)
{
    return g_variant_ref_sink(
        tuple_of_one(g_variant_new_array(G_VARIANT_TYPE("{oa{sa{sv}}}"), view_areas, n)));
}

bool message_size(GDBusMessage *message, GDBusCapabilityFlags capabilities, gsize *size,
                  GError **error)
{
    g_autofree guchar *blob = g_dbus_message_to_blob(message, size, capabilities, error);
    return blob != nullptr;
}

// The size of message with body, as it goes onto the bus.
bool size_with_body(GDBusMessage *message, GVariant *body, GDBusCapabilityFlags capabilities,
                    gsize *size, GError **error)
{
    g_dbus_message_set_body(message, body);
    return message_size(message, capabilities, size, error);
}

// A method return as the stand-in sends one, for measuring: to a caller of
// the longest unique name dbus-daemon gives, so that what fits into it fits
// into the reply to any caller.
GDBusMessage *sample_reply()
{
    g_autoptr(GDBusMessage) call = g_dbus_message_new_method_call(
        ":1.1", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    g_dbus_message_set_serial(call, 1);
    g_dbus_message_set_sender(call, ":4294967295.4294967295");
    return g_dbus_message_new_method_reply(call);
}

// The size of the sample reply with the given view areas as its body.
bool sample_size(GVariant *const *view_areas, unsigned n, GDBusCapabilityFlags capabilities,
                 gsize *size, GError **error)
{
    g_autoptr(GDBusMessage) sample = sample_reply();
    g_autoptr(GVariant) body = body_of(view_areas, n);
    return size_with_body(sample, body, capabilities, size, error);
}

// The bytes that view area i adds to a reply when it comes last: they
// depend only on the number of digits in i (its path and its name).
bool view_area_size(unsigned i, GDBusCapabilityFlags capabilities, gsize empty, gsize *size,
                    GError **error)
{
    g_autofree char *name = g_strdup_printf("Area %u", i);
    g_autoptr(GVariant) area = view_area_entry(i, name);
    if (!sample_size(&area, 1, capabilities, size, error))
        return false;
    *size -= empty;
    return true;
}

GVariant *padded_body(const generated_reply *reply, gsize padding)
{
    const unsigned n = reply->view_areas->len;
    g_autofree char *name = g_strdup_printf("Area %u", n);
    g_autofree char *padded = g_strdup_printf("%s%*s", name, static_cast<int>(padding), "");
    g_autoptr(GPtrArray) view_areas =
        g_ptr_array_new_full(n, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    for (unsigned i = 0; i + 1 < n; i++)
        g_ptr_array_add(view_areas, g_variant_ref(static_cast<GVariant *>(reply->view_areas->pdata[i])));
    g_ptr_array_add(view_areas, view_area_entry(n, padded));
    return body_of(reinterpret_cast<GVariant **>(view_areas->pdata), n);
}

} // namespace

void clear_generated_reply(generated_reply *reply)
{
    g_clear_pointer(&reply->view_areas, g_ptr_array_unref);
    g_clear_pointer(&reply->body, g_variant_unref);
    g_clear_pointer(&reply->empty_body, g_variant_unref);
}

bool make_generated_reply(generated_reply *reply, unsigned n, gsize size,
                          GDBusCapabilityFlags capabilities, GError **error)
{
    reply->view_areas = g_ptr_array_new_full(n, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    for (unsigned i = 1; i <= n; i++) {
        g_autofree char *name = g_strdup_printf("Area %u", i);
        g_ptr_array_add(reply->view_areas, view_area_entry(i, name));
    }
    reply->body = body_of(reinterpret_cast<GVariant **>(reply->view_areas->pdata), n);
    reply->empty_body = body_of(nullptr, 0);
    reply->capabilities = capabilities;
    if (!size)
        return true;
    if (n == 0) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                    "no view area to pad to %zu bytes", size);
        return false;
    }
    // The body starts on an 8-byte boundary and its members align to its
    // start, whatever the header: it takes the same bytes in every reply.
    // Padding grows it by exactly its own length, at its end. Both hold
    // for this sample reply or the padded reply of a call would miss.
    g_autoptr(GDBusMessage) sample = sample_reply();
    gsize with_body = 0;
    gsize with_empty_body = 0;
    if (!size_with_body(sample, reply->body, capabilities, &with_body, error) ||
        !size_with_body(sample, reply->empty_body, capabilities, &with_empty_body, error))
        return false;
    reply->body_growth = with_body - with_empty_body;
    if (with_body > size) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                    "%u view areas take %zu bytes, cannot make %zu", n, with_body, size);
        return false;
    }
    g_autoptr(GVariant) padded = padded_body(reply, size - with_body);
    gsize padded_size = 0;
    if (!size_with_body(sample, padded, capabilities, &padded_size, error))
        return false;
    if (padded_size != size) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "padded reply takes %zu bytes, not %zu",
                    padded_size, size);
        return false;
    }
    return true;
}

// Each view area starts on an 8-byte boundary (a dictionary entry), so
// that a reply of n view areas takes the empty reply's bytes, each view
// area's size rounded up to 8 but the last's, and the last's; view areas
// with as many digits take the same size. Checked against a real reply of
// view areas of one and two digits.
bool most_view_areas_in(gsize size, GDBusCapabilityFlags capabilities, unsigned *most,
                        GError **error)
{
    gsize empty = 0;
    if (!sample_size(nullptr, 0, capabilities, &empty, error))
        return false;
    gsize start = empty; // where the next view area starts
    *most = 0;
    for (guint64 first = 1; first <= G_MAXUINT; first *= 10) {
        const guint64 last = MIN(first * 10 - 1, guint64{G_MAXUINT});
        gsize each = 0;
        if (!view_area_size(static_cast<unsigned>(first), capabilities, empty, &each, error))
            return false;
        const gsize step = (each + 7) / 8 * 8;
        if (start + each > size)
            break;
        const guint64 fit = MIN(last, first + (size - start - each) / step);
        *most = static_cast<unsigned>(fit);
        if (fit < last)
            break;
        start += (last - first + 1) * step;
    }

    g_autoptr(GPtrArray) areas = g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(g_variant_unref));
    gsize expected = empty;
    for (unsigned i = 1; i <= 12; i++) {
        g_autofree char *name = g_strdup_printf("Area %u", i);
        g_ptr_array_add(areas, view_area_entry(i, name));
        gsize each = 0;
        if (!view_area_size(i, capabilities, empty, &each, error))
            return false;
        if (i > 1)
            expected = (expected + 7) / 8 * 8;
        expected += each;
    }
    gsize measured = 0;
    if (!sample_size(reinterpret_cast<GVariant **>(areas->pdata), areas->len, capabilities,
                     &measured, error))
        return false;
    if (measured != expected) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED,
                    "12 view areas take %zu bytes, not the %zu their sizes add up to", measured,
                    expected);
        return false;
    }
    return true;
}

bool set_generated_body(GDBusMessage *message, const generated_reply *reply, gsize size,
                        GError **error)
{
    if (!size) {
        g_dbus_message_set_body(message, reply->body);
        return true;
    }
    // Only this reply's header is measured: a body of the view areas is
    // serialised once, when the reply is sent.
    gsize with_empty_body = 0;
    if (!size_with_body(message, reply->empty_body, reply->capabilities, &with_empty_body, error))
        return false;
    const gsize unpadded = with_empty_body + reply->body_growth;
    if (unpadded > size) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                    "%u view areas take %zu bytes, cannot make %zu", reply->view_areas->len,
                    unpadded, size);
        return false;
    }
    g_autoptr(GVariant) padded = padded_body(reply, size - unpadded);
    g_dbus_message_set_body(message, padded);
    return true;
}
