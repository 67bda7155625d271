// Turns a reply in GVariant text format (a test fixture) into seed inputs
// for the fuzz targets: REPLY_SEED gets "type\0data" of the whole reply and,
// when the reply's first member is an object dictionary, SECTION_SEED gets
// that member's serialised data.
//
// usage: fuzz_seed FIXTURE REPLY_SEED SECTION_SEED

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "view_area_section.h"

namespace {

bool write_seed(const char *path, const char *prefix, gsize prefix_size, GVariant *value)
{
    g_autoptr(GByteArray) bytes = g_byte_array_new();
    g_byte_array_append(bytes, reinterpret_cast<const guint8 *>(prefix), prefix_size);
    g_byte_array_append(bytes, static_cast<const guint8 *>(g_variant_get_data(value)),
                        g_variant_get_size(value));
    g_autoptr(GError) error = nullptr;
    if (!g_file_set_contents(path, reinterpret_cast<const char *>(bytes->data), bytes->len, &error)) {
        fprintf(stderr, "%s\n", error->message);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: fuzz_seed FIXTURE REPLY_SEED SECTION_SEED\n");
        return EXIT_FAILURE;
    }
    g_autofree char *text = nullptr;
    g_autoptr(GError) error = nullptr;
    if (!g_file_get_contents(argv[1], &text, nullptr, &error)) {
        fprintf(stderr, "%s\n", error->message);
        return EXIT_FAILURE;
    }
    g_autoptr(GVariant) reply =
        g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, &error));
    if (!reply) {
        fprintf(stderr, "%s: %s\n", argv[1], error->message);
        return EXIT_FAILURE;
    }

    const char *type = g_variant_get_type_string(reply);
    if (!write_seed(argv[2], type, strlen(type) + 1, reply))
        return EXIT_FAILURE;

    g_autoptr(GVariant) objects = take_view_area_objects(reply, &error);
    if (!objects)
        return EXIT_SUCCESS;
    return write_seed(argv[3], "", 0, objects) ? EXIT_SUCCESS : EXIT_FAILURE;
}
