# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""For each CPU that has a preset CPU-firmware in CMakePresets.json
(Debian's name of the CPU; the cases' ids name it): cross-builds
view-area-report, the stand-in service and the tests (the preset CPU),
with warnings as errors, and runs the whole test suite under qemu-user:
the test programs, the report and the stand-in run emulated, each through
the sysroot's own dynamic loader, so that it loads the libraries the
target would; dbus-daemon is the host's. Then builds the program as a
firmware build does (CPU-firmware: Release, hardened, no tests) and checks
its hardening, that it needs GLib and the C library alone, and its
stripped size against doc/device-guide.md's; for mipsel also the stripped
program's sizes through gzip -9 with RELRO and without
(mipsel-firmware-norelro). A size more than guide.TOLERANCE percent from
the guide's fails, saying what to write there instead. Each
CPU builds once, for all its cases; one CPU's:

    /usr/bin/python3 -m pytest checks/test_cpu.py -k mipsel

The cross toolchain and the sysroot of the CPU's Debian packages are
fixtures/cross.py's; ctest's output is in build-logs/cpu/ctest-CPU.log.
Installs what it needs from Debian first."""

import logging
import os
import re
from dataclasses import dataclass
from pathlib import Path

import pytest

from fixtures import build, command, cross, guide, hardening, project

log = logging.getLogger("checks")

# The guide gives the sizes through gzip -9 for this CPU alone.
GZIP_CPU = "mipsel"


def _cpus():
    return [name.removesuffix("-firmware") for name, preset in build.configure_presets().items()
            if name.endswith("-firmware") and not preset.get("hidden")]


CPUS = _cpus()


def test_cpus_in_presets():
    # Else the stage would pass proving no CPU.
    assert CPUS, "CMakePresets.json has no preset CPU-firmware"


@dataclass(frozen=True)
class Target:
    cpu: str
    triplet: str
    sysroot: Path


def _target(cpu):
    build.deps("--build", "--for", "cpu")
    return Target(cpu, cross.toolchain(cpu), cross.sysroot(cpu))


def _stripped(target, preset):
    """The program of preset built and stripped, as a firmware build's
    packaging or cmake --install --strip leaves it: (program, stripped)."""
    program = build.preset(preset) / "view-area-report"
    stripped = program.with_name("view-area-report.stripped")
    command.run([f"{target.triplet}-strip", "-o", stripped, program])
    return program, stripped


@pytest.fixture(scope="module", params=CPUS)
def target(request):
    """The CPU's toolchain and sysroot."""
    return _target(request.param)


@pytest.fixture(scope="module")
def tests_build(target):
    return build.preset(target.cpu)


@pytest.fixture(scope="module")
def firmware(target):
    return _stripped(target, f"{target.cpu}-firmware")


def _elf_header(target, path):
    """Class, Data and Machine of the ELF file path."""
    header = command.output([f"{target.triplet}-readelf", "-h", path])
    return [f"{field}: {value}" for field, value in
            re.findall(r"^ *(Class|Data|Machine): *(.*?) *$", header, re.MULTILINE)]


def test_built_for_the_cpu(target, tests_build):
    # As the sysroot's C library, which is Debian's of that CPU.
    multiarch = cross.dpkg_architecture(target.cpu, "DEB_HOST_MULTIARCH")
    libc = [path for path in (target.sysroot / "lib" / multiarch / "libc.so.6",
                              target.sysroot / "usr/lib" / multiarch / "libc.so.6") if path.exists()]
    assert libc, f"no libc.so.6 of {multiarch} in {target.sysroot}"
    program = _elf_header(target, tests_build / "view-area-report")
    log.info("%s: view-area-report: %s", target.cpu, "; ".join(program))
    assert len(program) == 3 and program == _elf_header(target, libc[0]), \
        f"view-area-report is not built for {target.cpu}, as {libc[0]} is"


# In parallel: the case that waits for the call time-out mostly sleeps.
@pytest.mark.timeout(build.BUILD_TIMEOUT + 3600)
def test_suite_under_qemu(target, tests_build, stage_logs):
    command.run(["ctest", "--test-dir", tests_build, "--output-on-failure", "--no-tests=error",
                 f"-j{os.cpu_count()}"],
                timeout=3600, log_file=stage_logs / f"ctest-{target.cpu}.log",
                say=f"ctest for {target.cpu} under qemu-user")


def test_firmware_build_hardened(firmware):
    hardening.assert_hardened(firmware[0])


def test_program_needs_only_glib_and_libc(target, firmware):
    needed = project.needed(firmware[1])
    log.info("%s: view-area-report needs %s", target.cpu, " ".join(needed))
    assert project.needs_beyond(firmware[1], project.PROGRAM_NEEDS) == [], \
        f"{target.cpu}'s program needs more than GLib and libc (NEEDED: {' '.join(needed)})"


def test_guide_stripped_size(target, firmware):
    size = firmware[1].stat().st_size
    log.info("%s: view-area-report is %d bytes stripped (Release)", target.cpu, size)
    how = f'in the table of "Other CPUs", write "about {guide.rounded(size)} bytes" in {target.cpu}\'s row'
    guide.assert_figure_agrees(f"{target.cpu}'s stripped size", guide.stripped_size(target.cpu), size, how)


def _relro_segments(target, program):
    table = command.output([f"{target.triplet}-readelf", "-lW", program])
    return len(re.findall(r"^ *GNU_RELRO ", table, re.MULTILINE))


def _gzip_size(program):
    # gzip reads a stream, so that no file name counts.
    return len(command.run(["gzip", "-9"], input=program.read_bytes(), binary=True).stdout)


# Its own parameter, not the fixture target's: pytest groups a module's
# cases by a parameter's index, which mipsel's alone would not share.
@pytest.fixture(scope="module", params=[cpu for cpu in CPUS if cpu == GZIP_CPU])
def with_and_without_relro(request):
    """The CPU's firmware program stripped, and the same built again
    without RELRO (the preset CPU-firmware-norelro); the first is the
    firmware fixture's build again, with nothing left to build when that
    came first."""
    target = _target(request.param)
    return target, _stripped(target, f"{target.cpu}-firmware")[1], \
        _stripped(target, f"{target.cpu}-firmware-norelro")[1]


def test_guide_gzip_sizes(with_and_without_relro):
    target, relro, norelro = with_and_without_relro
    assert (_relro_segments(target, relro), _relro_segments(target, norelro)) == (1, 0), \
        f"the RELRO segments of {relro} and of {norelro}"
    with_relro, without_relro = _gzip_size(relro), _gzip_size(norelro)
    log.info("%s: gzip -9 gives %d bytes, %d without RELRO", target.cpu, with_relro, without_relro)
    figures = guide.gzip_sizes() or (None, None)
    how = (f'in "Other CPUs", write "gzip -9 ...: about {guide.rounded(with_relro)} bytes against '
           f'{guide.rounded(without_relro)} without RELRO"')
    guide.assert_figure_agrees(f"{target.cpu}'s gzip -9 size", figures[0], with_relro, how)
    guide.assert_figure_agrees(f"{target.cpu}'s gzip -9 size without RELRO", figures[1], without_relro, how)
