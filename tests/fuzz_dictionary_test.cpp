// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The fuzz targets' dictionary (fuzz/view_area.dict) holds every key that
// the report prints (view_area_keys.h), each as an entry of its own, so
// that the fuzzer reaches every line of the section. Built with the tests
// and not installed: it checks a file of the source tree.

#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "view_area_keys.h"

namespace {

TEST(fuzz_dictionary, holds_every_key)
{
    g_autofree char *text = nullptr;
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_file_get_contents(FUZZ_DICTIONARY, &text, nullptr, &error)) << error->message;
    g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
    for (const char *key : view_area_keys) {
        const std::string entry = std::string("\"") + key + "\"";
        EXPECT_TRUE(g_strv_contains(lines, entry.c_str())) << "no line " << entry;
    }
}

} // namespace
