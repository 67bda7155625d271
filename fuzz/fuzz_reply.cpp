// Fuzz target: a reply of any type through the driver's path after the call.
//
// The input is a GVariant type string, a NUL byte, and the serialised reply
// of that type. Inputs without a valid definite type are skipped, and so are
// types nested deeper than a D-Bus message may be (64 levels): GLib asserts
// on untrusted values of types near its own limit of 128, and no such reply
// can reach the program. The reply goes through take_view_area_objects (the
// reply-type check) and, when that yields an object dictionary, through the
// section printer to a null stream.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "view_area_section.h"

namespace {

constexpr unsigned max_message_depth = 64;

// Nesting depth of a type: 1 for a basic type or a variant, one more for
// every array, maybe, tuple or dictionary entry around it.
unsigned type_depth(const GVariantType *type)
{
    if (g_variant_type_is_array(type) || g_variant_type_is_maybe(type))
        return 1 + type_depth(g_variant_type_element(type));
    unsigned deepest = 0;
    if (g_variant_type_is_tuple(type) || g_variant_type_is_dict_entry(type))
        for (const GVariantType *item = g_variant_type_first(type); item;
             item = g_variant_type_next(item))
            deepest = MAX(deepest, type_depth(item));
    return 1 + deepest;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *end = static_cast<const uint8_t *>(memchr(data, '\0', size));
    if (!end)
        return 0;
    g_autofree char *type_string = g_strndup(reinterpret_cast<const char *>(data), end - data);
    if (!g_variant_type_string_is_valid(type_string))
        return 0;
    const GVariantType *type = G_VARIANT_TYPE(type_string);
    if (!g_variant_type_is_definite(type) || type_depth(type) > max_message_depth)
        return 0;

    // Serialised data must be aligned for its type (GLib asserts otherwise,
    // it does not copy); a buffer of its own, of the exact size, also lets
    // ASan see any read beyond the data.
    const gsize body_size = size - (end + 1 - data);
    g_autofree void *body = g_memdup2(end + 1, body_size);
    g_autoptr(GVariant) reply = g_variant_ref_sink(
        g_variant_new_from_data(type, body, body_size, FALSE, nullptr, nullptr));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) objects = take_view_area_objects(reply, &error);
    if (objects && error)
        abort(); // either a dictionary or an error, never both
    if (!objects)
        return 0;

    static FILE *null_stream = fopen("/dev/null", "w");
    if (!null_stream)
        abort();
    print_view_area_section(null_stream, objects);
    fflush(null_stream);
    return 0;
}
