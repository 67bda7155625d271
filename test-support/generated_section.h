// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// The section that the report prints for the generated view areas
// (generated_view_areas.h), built from the same numbers as the stand-in's
// reply: what the tests expect of a reply of --views N.

#pragma once

#include <string>

// The section for the view areas numbered 1 to n, title included.
std::string generated_section(unsigned n);
