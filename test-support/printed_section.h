// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The section as the program prints it, written into memory instead of
// standard output, for the tests and the fuzz targets.

#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "view_area_section.h"

// What write(FILE *) puts on a stream, as text. Without memory for the
// stream there is nothing to test: it aborts.
template <typename Write>
std::string written_text(Write write)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    if (!out)
        abort();
    write(out);
    if (fclose(out) != 0)
        abort();
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// The section for an object dictionary.
inline std::string printed_section(GVariant *objects)
{
    return written_text([objects](FILE *out) { print_view_area_section(out, objects); });
}
