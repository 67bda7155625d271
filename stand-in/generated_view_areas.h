// SPDX-License-Identifier: MIT
// The view areas that the stand-in generates (--views N), numbered from 1:
// the stand-in builds its reply from these numbers, and the tests build
// from the same numbers the section they expect.

#pragma once

#include <glib.h>

struct generated_view_area {
    guint32 id;
    guint32 source;
    guint32 camera;
    guint32 geometry[4]; // HOffset, HSize, VOffset, VSize
};

// What every generated view area has: configurable, and these sizes.
inline constexpr guint32 generated_canvas_size[2] = {3840, 2160};
inline constexpr guint32 generated_min_size[2] = {160, 90};
inline constexpr guint32 generated_max_size[2] = {3840, 2160};
inline constexpr guint32 generated_grid[4] = {0, 8, 0, 8};

inline generated_view_area generated_view_area_number(guint32 i)
{
    return {i, i % 4, i % 16, {i % 1920, 1920, i % 1080, 1080}};
}
