// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT

#include "generated_section.h"

#include <glib.h>

#include "generated_view_areas.h"
#include "view_area_keys.h"

// Builds the expected text by walking the numbers 1 to n, asking generated_view_area_number for
// each area and appending its block to one growing string. With n of 0 the loop is skipped and
// just the title comes back.
std::string generated_section(unsigned n)
{
    g_autoptr(GString) section = g_string_new(VIEW_AREA_TITLE);
    for (unsigned i = 1; i <= n; i++) {
        const generated_view_area area = generated_view_area_number(i);
        if (!area.configurable) {
            // A view area that is not configurable ends after four lines and a blank one: number 2
            // gives Id=2, Source=1, Camera=2.
            g_string_append_printf(section,
                                   VIEW_AREA_KEY_ID "=%u\n" VIEW_AREA_KEY_SOURCE "=%u\n" VIEW_AREA_KEY_CAMERA
                                   "=%u\n" VIEW_AREA_KEY_CONFIGURABLE "=false\n\n",
                                   area.id, area.source, area.camera);
            continue;
        }
        // The arguments must keep the order of the format: number 3 prints HOffset=2 HSize=1920
        // VOffset=2 VSize=1080 as its geometry.
        g_string_append_printf(
            section,
            VIEW_AREA_KEY_ID "=%u\n" VIEW_AREA_KEY_SOURCE "=%u\n" VIEW_AREA_KEY_CAMERA "=%u\n"
            VIEW_AREA_KEY_CONFIGURABLE "=true\n" VIEW_AREA_KEY_CANVAS_SIZE ": HSize=%u VSize=%u\n"
            VIEW_AREA_KEY_GEOMETRY ": HOffset=%u HSize=%u VOffset=%u VSize=%u\n"
            VIEW_AREA_KEY_MIN_SIZE ": HSize=%u VSize=%u\n" VIEW_AREA_KEY_MAX_SIZE ": HSize=%u VSize=%u\n"
            VIEW_AREA_KEY_GRID ": HOffset=%u HSize=%u VOffset=%u VSize=%u\n\n",
            area.id, area.source, area.camera, generated_canvas_size[0], generated_canvas_size[1],
            area.geometry[0], area.geometry[1], area.geometry[2], area.geometry[3],
            generated_min_size[0], generated_min_size[1], generated_max_size[0],
            generated_max_size[1], generated_grid[0], generated_grid[1], generated_grid[2],
            generated_grid[3]);
    }
    // Copies the text out before the GString is freed on return.
    return std::string(section->str, section->len);
}
