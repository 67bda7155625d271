# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Builds the program for arm64 as an SDK builds it: the toolchain comes
only from the environment (CC and CXX with --sysroot,
PKG_CONFIG_SYSROOT_DIR, PKG_CONFIG_PATH and PKG_CONFIG_LIBDIR into the
sysroot) and the minimal toolchain file cmake/sdk-aarch64.cmake: the preset
arm64-sdk, then the firmware build that doc/device-guide.md shows, as it
stands, with no variable of the build from the caller's environment. The
builds run where neither dpkg-architecture nor any qemu can be run: in a
mount namespace of each command's own, /dev/null is mounted over each of
them. Then checks that the programs are 64-bit ARM ones, that the preset's
needs only GLib's libraries and the C library, and that the guide's is
installed plain, stripped and hardened, the one message of
hardening-check on it the objdump line that the guide explains (the
host's objdump reads no other CPU's code). checks/test_host.py runs the
same commands as written on a fresh Debian 12 root, with the guide's
apt-get line for them.

The sysroot is one of Debian's arm64 packages of GLib and the C library,
made by the guide's own scripts/make-sysroot line in build-arm64-sdk/sysroot
and kept for later runs. Needs root (the namespace); installs what it needs
from Debian first."""

import os
import re
import shutil

import pytest

from fixtures import build, command, guide, hardening, project

pytestmark = pytest.mark.needs("root", "mounts")

PRESET = "arm64-sdk"
PROGRAM = "usr/bin/view-area-report"
# The variables that say how to build: none comes from the caller's
# environment; the preset has them from the SDK's, the guide's commands
# say them themselves.
BUILD_VARIABLES = ("SYSROOT", "CC", "CXX", "CFLAGS", "CXXFLAGS", "LDFLAGS",
                   "PKG_CONFIG_SYSROOT_DIR", "PKG_CONFIG_PATH", "PKG_CONFIG_LIBDIR")
# Runs its arguments where neither dpkg-architecture nor any qemu can be
# run, and refuses to where one still can.
WITHOUT_HOST_TOOLS = ["unshare", "--mount", "sh", "-euc", """
for tool in /usr/bin/dpkg-architecture /usr/bin/qemu-*; do
  [ ! -e "$tool" ] || mount --bind /dev/null "$tool"
done
for tool in dpkg-architecture qemu-aarch64 qemu-aarch64-static; do
  if path=$(command -v "$tool") && [ -x "$path" ]; then
    echo "$tool can still be run" >&2
    exit 1
  fi
done
exec "$@"
""", "without-host-tools"]


def host_environment():
    return {name: value for name, value in os.environ.items() if name not in BUILD_VARIABLES}


def sdk_environment(sysroot):
    """What an SDK's environment script sets."""
    pkgconfig = f"{sysroot}/usr/lib/aarch64-linux-gnu/pkgconfig:{sysroot}/usr/share/pkgconfig"
    return {"CC": f"aarch64-linux-gnu-gcc --sysroot={sysroot}", "CXX": f"aarch64-linux-gnu-g++ --sysroot={sysroot}",
            "PKG_CONFIG_SYSROOT_DIR": str(sysroot), "PKG_CONFIG_PATH": pkgconfig, "PKG_CONFIG_LIBDIR": pkgconfig}


@pytest.fixture(scope="module")
def sdk_commands():
    commands = guide.sdk_commands()
    assert commands, "no SDK commands in doc/device-guide.md"
    return commands


@pytest.fixture(scope="module")
def sysroot(sdk_commands, stage_logs):
    """The sysroot, made by the guide's own line; it serves the preset too."""
    build.deps("--build", "--for", "toolchain")
    make = [line for line in sdk_commands if line.startswith("scripts/make-sysroot ")]
    assert make, "the guide's SDK commands make no sysroot"
    directory = build.binary_dir(PRESET) / "sysroot"
    command.run(["bash", "-euo", "pipefail", "-c", make[0]], env={**host_environment(), "SYSROOT": str(directory)},
                log_file=stage_logs / "make-sysroot.log", say="the sysroot, by the guide's scripts/make-sysroot line")
    return directory


@pytest.fixture(scope="module")
def arm64_sdk(sysroot):
    """The preset's program."""
    directory = build.binary_dir(PRESET)
    # A build directory configured before keeps the compilers it found then.
    (directory / "CMakeCache.txt").unlink(missing_ok=True)
    shutil.rmtree(directory / "CMakeFiles", ignore_errors=True)
    build.preset(PRESET, env={**host_environment(), **sdk_environment(sysroot)}, within=WITHOUT_HOST_TOOLS)
    return directory / "view-area-report"


@pytest.fixture(scope="module")
def guide_staging(sdk_commands, sysroot, stage_logs, tmp_path_factory):
    """The staging directory of the guide's commands, run as written but
    for their placeholders; removed with their build."""
    where = tmp_path_factory.mktemp("guide")
    script = "\n".join(sdk_commands).replace("/path/to/sysroot", str(sysroot)) \
        .replace("build-sdk", str(where / "build")).replace("/path/to/staging", str(where / "staging"))
    command.run([*WITHOUT_HOST_TOOLS, "bash", "-euo", "pipefail", "-c", script],
                env={**host_environment(), "CMAKE_BUILD_PARALLEL_LEVEL": str(os.cpu_count())},
                timeout=build.BUILD_TIMEOUT, log_file=stage_logs / "guide.log",
                say="the guide's SDK commands, as written")
    yield where / "staging"
    shutil.rmtree(where)


def test_guide_program_hardened(guide_staging):
    hardening.assert_hardened(guide_staging / PROGRAM)


# The one message hardening-check has for a program of another CPU is the
# one the guide explains.
def test_guide_program_hardening_message(guide_staging):
    errors = [line for line in hardening.hardening_check(guide_staging / PROGRAM).stderr.splitlines() if line]
    assert errors == [guide.objdump_line()], "hardening-check's standard error"


def test_guide_install_is_plain(guide_staging):
    assert project.plain_install_differs(guide_staging) is None


def test_guide_program_stripped(guide_staging):
    sections = command.output(["aarch64-linux-gnu-readelf", "-S", "-W", guide_staging / PROGRAM])
    assert ".symtab" not in sections, "the guide's staged program is not stripped"


@pytest.mark.parametrize("built", ["arm64-sdk", "guide"])
def test_built_for_arm64(request, built):
    program = request.getfixturevalue("arm64_sdk") if built == "arm64-sdk" \
        else request.getfixturevalue("guide_staging") / PROGRAM
    machine = re.findall(r"^ *Machine: *(.*)$", command.output(["aarch64-linux-gnu-readelf", "-h", program]),
                         re.MULTILINE)
    assert machine == ["AArch64"], f"{program}'s machine"


def test_needs_only_glib_and_the_runtimes(arm64_sdk):
    assert project.needs_beyond(arm64_sdk, project.PROGRAM_NEEDS) == [], \
        f"{arm64_sdk} needs more than GLib and libc (NEEDED: {' '.join(project.needed(arm64_sdk))})"
