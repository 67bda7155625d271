// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The main of every test program. GLib criticals are fatal in the test and
// in every process it starts (the report, the stand-in), however the tests
// are run: by ctest, by run-ptest on a device, by hand or under an
// emulator. This is the one place that says so, and that leak checks
// see each block that GLib allocates there.

#include <cstring>

#include <glib.h>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // GLib read G_DEBUG when it was loaded: this process adds criticals to
    // its fatal levels itself, the processes it starts read the variable.
    const GLogLevelFlags fatal = g_log_set_always_fatal(G_LOG_LEVEL_ERROR);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(fatal | G_LOG_LEVEL_CRITICAL));
    const char *debug = g_getenv("G_DEBUG");
    if (!debug || !*debug) {
        g_setenv("G_DEBUG", "fatal-criticals", TRUE);
    } else if (!strstr(debug, "fatal-criticals")) {
        g_autofree char *both = g_strconcat(debug, ",fatal-criticals", nullptr);
        g_setenv("G_DEBUG", both, TRUE);
    }
    // GLib before 2.76 keeps small blocks in slabs of its own, where no leak
    // check (LeakSanitizer, valgrind) sees a block lost: the processes it
    // starts take each from malloc.
    g_setenv("G_SLICE", "always-malloc", TRUE);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
