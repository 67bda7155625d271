// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// A test program with one case of each outcome, for the check of run-ptest
// (run_ptest_test.sh): what run-ptest reads is real GoogleTest output.

#include <gtest/gtest.h>

TEST(outcomes, passes)
{
    SUCCEED();
}

TEST(outcomes, skips)
{
    GTEST_SKIP() << "needs what this machine lacks";
}

TEST(outcomes, fails)
{
    ADD_FAILURE() << "as it should";
}
