// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// Turns a reply in GVariant text format (a test fixture) into seed inputs
// for the fuzz targets, named after the fixture: for fuzz_message the reply
// as a method return in each byte order (CORPUS/message/NAME-le and -be)
// and, when the reply's first member is an object dictionary, for
// fuzz_section that member's serialised data (CORPUS/section/NAME).
//
// usage: fuzz_seed FIXTURE CORPUS

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz.h"

namespace {

bool write_seed(const char *corpus, const char *target, const char *name, const char *suffix,
                const void *data, gssize size)
{
    g_autofree char *file = g_strconcat(name, suffix, nullptr);
    g_autofree char *path = g_build_filename(corpus, target, file, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!g_file_set_contents(path, static_cast<const char *>(data), size, &error)) {
        fprintf(stderr, "%s\n", error->message);
        return false;
    }
    return true;
}

bool write_message_seed(const char *corpus, const char *name, GVariant *reply,
                        GDBusMessageByteOrder byte_order, const char *suffix)
{
    gsize size = 0;
    g_autoptr(GError) error = nullptr;
    g_autofree guchar *blob = reply_message_blob(reply, byte_order, &size, &error);
    if (!blob) {
        fprintf(stderr, "%s: %s\n", name, error->message);
        return false;
    }
    return write_seed(corpus, "message", name, suffix, blob, static_cast<gssize>(size));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: fuzz_seed FIXTURE CORPUS\n");
        return EXIT_FAILURE;
    }
    g_autofree char *text = nullptr;
    g_autoptr(GError) error = nullptr;
    if (!g_file_get_contents(argv[1], &text, nullptr, &error)) {
        fprintf(stderr, "%s\n", error->message);
        return EXIT_FAILURE;
    }
    g_autoptr(GVariant) reply = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
    if (!reply) {
        fprintf(stderr, "%s: %s\n", argv[1], error->message);
        return EXIT_FAILURE;
    }
    g_autofree char *base = g_path_get_basename(argv[1]);
    g_autofree char *name = g_strndup(base, strcspn(base, "."));
    if (!write_message_seed(argv[2], name, reply, G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN, "-le") ||
        !write_message_seed(argv[2], name, reply, G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN, "-be"))
        return EXIT_FAILURE;

    g_autoptr(GVariant) objects = take_view_area_objects(reply, &error);
    if (!objects)
        return EXIT_SUCCESS;
    return write_seed(argv[2], "section", name, "", g_variant_get_data(objects),
                      static_cast<gssize>(g_variant_get_size(objects)))
               ? EXIT_SUCCESS
               : EXIT_FAILURE;
}
