// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// What every table of cases shares: a row has a name, and a test shows the
// row by its name, in its own name and in failure messages, instead of
// dumping its bytes; and the section's title, with which every expected
// section starts, as short as the tables need it.

#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "view_area_keys.h"

#define TITLE VIEW_AREA_TITLE

// In an unnamed namespace: the one of the including file, where its rows
// are, so that GoogleTest's lookup of PrintTo next to a row finds it.
namespace {

template <typename Row>
concept named_row = requires(const Row &row) { std::string(row.name); };

template <named_row Row>
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

// For INSTANTIATE_TEST_SUITE_P: each instance named after its row.
struct row_name {
    template <named_row Row>
    std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        return std::string(info.param.name);
    }
};

} // namespace
