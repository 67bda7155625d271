// Fuzz target: the section printer on an untrusted object dictionary.
//
// The input bytes are the serialised form of an a{oa{sa{sv}}} value, as it
// would arrive from the bus. The printer must neither crash nor raise a GLib
// critical, and it must print the same bytes as for the value's normal form:
// whatever GLib makes of malformed data, the printer adds nothing of its own.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "view_area_section.h"

namespace {

struct printed {
    char *text = nullptr;
    size_t size = 0;
};

printed print_section(GVariant *objects)
{
    printed out;
    FILE *stream = open_memstream(&out.text, &out.size);
    if (!stream)
        abort();
    print_view_area_section(stream, objects);
    fclose(stream);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_autoptr(GVariant) objects = g_variant_ref_sink(g_variant_new_from_data(
        G_VARIANT_TYPE(VIEW_AREA_OBJECTS_TYPE), data, size, FALSE, nullptr, nullptr));
    printed received = print_section(objects);

    g_autoptr(GVariant) normal = g_variant_get_normal_form(objects);
    printed normalised = print_section(normal);

    if (received.size != normalised.size ||
        memcmp(received.text, normalised.text, received.size) != 0) {
        fprintf(stderr, "output differs from that of the normal form\n");
        abort();
    }
    free(received.text);
    free(normalised.text);
    return 0;
}
