# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
(the "sanitize" CMake preset, in build-sanitize/) and runs the whole test
suite there; any sanitizer report fails its test. Installs what it needs
first."""

import os

from fixtures import build, command


def test_the_suite_under_asan_and_ubsan(stage_logs):
    build.deps("--build")
    directory = build.preset("sanitize")
    # Valgrind cannot run what ASan built; scripts/test runs the valgrind entries.
    command.run(["ctest", "--test-dir", directory, "--output-on-failure", f"-j{os.cpu_count()}", "-LE", "valgrind"],
                timeout=3600, log_file=stage_logs / "ctest.log", say="ctest under ASan and UBSan")
