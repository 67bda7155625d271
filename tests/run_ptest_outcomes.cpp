// SPDX-FileCopyrightText: 2026 The view-area-report authors
// SPDX-License-Identifier: MIT
// A test program with one case of each outcome, for the check of run-ptest
// (run_ptest_test.sh): what run-ptest reads is real GoogleTest output, and
// the skip's reason is in the form the checks read of a machine's skip.

#include <gtest/gtest.h>

#include "machine_room.h"

TEST(outcomes, passes)
{
    SUCCEED();
}

TEST(outcomes, skips)
{
    SKIP_FOR_THIS_MACHINE() << "needs more than it has";
}

TEST(outcomes, fails)
{
    ADD_FAILURE() << "as it should";
}
