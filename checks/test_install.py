# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Builds the way a firmware build does (no tests, no stand-in service,
hardened), installs into a staging directory and checks that exactly the
program and its man page land there, that the installed program has every
protection of the firmware preset's flags, and that the man page reads
without warnings. Builds it with clang too, whose linker, unlike Debian's
GCC, adds no --as-needed of its own, and checks that the program needs
GLib's libraries and the C library alone, no C++ runtime, on both.
Installs what it needs from Debian first."""

import json
import os
import shlex

import pytest

from fixtures import build, command, guide, hardening, project

PAGE = "usr/share/man/man1/view-area-report.1"


@pytest.fixture(scope="module")
def firmware(tmp_path_factory):
    """The firmware build, and its plain install unstripped and stripped."""
    build.deps("--build", "--for", "install")
    directory = build.preset("firmware", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON")
    staging = tmp_path_factory.mktemp("staging")
    stripped = tmp_path_factory.mktemp("stripped")
    command.run(["cmake", "--install", directory], env={**os.environ, "DESTDIR": str(staging)})
    command.run(["cmake", "--install", directory, "--strip"], env={**os.environ, "DESTDIR": str(stripped)})
    return directory, staging, stripped


@pytest.fixture(scope="module")
def firmware_clang():
    return build.preset("firmware-clang")


def test_no_googletest(firmware):
    # Without the tests, the build must not even look for GoogleTest.
    cache = (firmware[0] / "CMakeCache.txt").read_text().splitlines()
    assert not [line for line in cache if line.startswith("GTest_DIR")], "the firmware build looked for GoogleTest"


def test_plain_install(firmware):
    assert project.plain_install_differs(firmware[1]) is None


def test_hardened(firmware):
    hardening.assert_hardened(firmware[1] / "usr/bin/view-area-report")


def test_fortify_level(firmware):
    # The program's calls have the same fortified forms with
    # _FORTIFY_SOURCE=2 as with 3, so hardening-check cannot tell the two
    # apart: the level each of its compilations really got is the last -D
    # or -U of _FORTIFY_SOURCE on its command line.
    levels = set()
    for entry in json.loads((firmware[0] / "compile_commands.json").read_text()):
        if "/src/" not in entry["file"]:
            continue
        level = "none"
        for word in shlex.split(entry["command"]):
            if word.startswith("-D_FORTIFY_SOURCE="):
                level = word.removeprefix("-D_FORTIFY_SOURCE=")
            elif word == "-U_FORTIFY_SOURCE":
                level = "none"
        levels.add(level)
    assert levels == {"3"}, "the level of _FORTIFY_SOURCE the program is compiled with"


def test_guide_stripped_size(firmware):
    # The guide's amd64 size is the program as an install with --strip leaves it.
    size = (firmware[2] / "usr/bin/view-area-report").stat().st_size
    how = f'in the table of "Other CPUs", write "about {guide.rounded(size)} bytes" in amd64\'s row'
    guide.assert_figure_agrees("amd64's stripped size", guide.stripped_size("amd64"), size, how)


def test_clang_adds_no_as_needed_itself(firmware_clang):
    # Else build-firmware-clang no longer proves that CMakeLists.txt asks for it.
    driver = command.run(["clang++", "-###", "-x", "c++", "/dev/null", "-o", "/dev/null"])
    assert "--as-needed" not in driver.stderr, "clang++ links with --as-needed itself"


# Without CMakeLists.txt's --as-needed, clang's link keeps libstdc++, libm
# and libgcc_s, which the program uses nothing of.
@pytest.mark.parametrize("preset", ["firmware", "firmware-clang"])
def test_program_needs_only_glib_and_libc(request, preset):
    request.getfixturevalue("firmware" if preset == "firmware" else "firmware_clang")
    program = build.binary_dir(preset) / "view-area-report"
    assert project.needs_beyond(program, project.PROGRAM_NEEDS) == [], \
        f"{program} needs more than GLib and libc (NEEDED: {' '.join(project.needed(program))})"


def test_man_page_lints_clean(firmware):
    page = firmware[1] / PAGE
    command.run(["mandoc", "-Tlint", "-Wwarning", page])
    done = command.run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                       env={**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "80"})
    assert done.stderr == "", "man --warnings"
