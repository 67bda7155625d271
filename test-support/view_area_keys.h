// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The section's title and the property keys that the report prints, for
// the test side: the stand-in's generated view areas, the sections the
// tests expect of them, and the check that the fuzz dictionary holds every
// key. The program spells them out itself, so that a slip in its own copy
// shows in the tests instead of being shared with them.

#pragma once

#define VIEW_AREA_TITLE "\n----- View Area -----\n\n"

#define VIEW_AREA_KEY_ID "Id"
#define VIEW_AREA_KEY_SOURCE "Source"
#define VIEW_AREA_KEY_CAMERA "Camera"
#define VIEW_AREA_KEY_CONFIGURABLE "Configurable"
#define VIEW_AREA_KEY_CANVAS_SIZE "CanvasSize"
#define VIEW_AREA_KEY_GEOMETRY "ViewAreaGeometry"
#define VIEW_AREA_KEY_MIN_SIZE "MinSize"
#define VIEW_AREA_KEY_MAX_SIZE "MaxSize"
#define VIEW_AREA_KEY_GRID "Grid"

inline constexpr const char *view_area_keys[] = {
    VIEW_AREA_KEY_ID,          VIEW_AREA_KEY_SOURCE,      VIEW_AREA_KEY_CAMERA,
    VIEW_AREA_KEY_CONFIGURABLE, VIEW_AREA_KEY_CANVAS_SIZE, VIEW_AREA_KEY_GEOMETRY,
    VIEW_AREA_KEY_MIN_SIZE,    VIEW_AREA_KEY_MAX_SIZE,    VIEW_AREA_KEY_GRID,
};
