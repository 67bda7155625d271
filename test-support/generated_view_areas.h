// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The view areas that the stand-in generates (--views N), numbered from 1:
// the stand-in builds its reply from these numbers, the tests build from
// the same numbers the section they expect, and the benchmark's service
// serves them.

#pragma once

#include <glib.h>

struct generated_view_area {
    guint32 id;
    guint32 source;
    guint32 camera;
    bool configurable;
    guint32 geometry[4]; // HOffset, HSize, VOffset, VSize
};

// What every generated view area has, configurable or not: these sizes.
inline constexpr guint32 generated_canvas_size[2] = {3840, 2160};
inline constexpr guint32 generated_min_size[2] = {160, 90};
inline constexpr guint32 generated_max_size[2] = {3840, 2160};
inline constexpr guint32 generated_grid[4] = {0, 8, 0, 8};

// Every second one, from the first, is configurable: the report prints 6.5
// lines for each on average (the benchmark's job).
inline generated_view_area generated_view_area_number(guint32 i)
{
    const guint32 k = i - 1;
    return {i, k % 2, k % 8 + 1, k % 2 == 0, {k % 1920, 1920, k % 1080, 1080}};
}
