// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
/* The coordinates of the device's view-area service, for everything that
 * plays or calls it from outside the program: the stand-in, the tests, the
 * fuzz targets and the benchmark. The program spells them out itself, so
 * that a slip in its own copy shows in the tests instead of being shared
 * with them. Plain C, for the benchmark's C client. */

#pragma once

#define VIEW_AREA_SERVICE_NAME "com.norq.ViewArea1"
#define VIEW_AREA_SERVICE_PATH "/com/norq/ViewArea1"
#define VIEW_AREA_SERVICE_INTERFACE "org.freedesktop.DBus.ObjectManager"
#define VIEW_AREA_SERVICE_METHOD "GetManagedObjects"
