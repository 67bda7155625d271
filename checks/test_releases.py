# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""The proof on the newer Debian releases, each with its own GLib,
compilers, CMake and valgrind: Debian 13 (trixie) and Debian testing
(SUITES). For each, a clean root (debootstrap minbase with the packages
that scripts/test installs, so that it installs none; made once, kept in
build-root/: fixtures/debian_root.py) gets in a copy the tracked files of
this checkout, as they are in the work tree and without any build
directory of the host's, and runs there the README's test command (the
whole suite, warnings as errors) and builds the ptest preset, installs it
into a fresh copy of the root and runs run-ptest in it. The roots come
from the Debian archive that apt uses here, unless given (--mirror).

The releases run side by side, each in a job of its own, and in each the
test command beside the ptest build (much of the time goes to the
archive, to time-outs that the suite waits for and to run-ptest's one case
at a time): the cases wait for the steps they read. Says each root's
versions and the time of each step; the logs stay in
build-logs/releases/."""

import logging
import re
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from fixtures import background, build, checkout, command, debian_build, debian_root, installed_tests

# The releases' roots made, both suites and run-ptest, on two busy cores.
pytestmark = [pytest.mark.needs("root", "overlay"), pytest.mark.timeout(3600)]

SUITES = ("trixie", "testing")
by_release = pytest.mark.parametrize("suite", SUITES)
# The versions said of each release: (what, its command).
VERSIONS = (("GLib", ["dpkg-query", "-W", "-f", "${Version}", "libglib2.0-dev"]),
            ("GCC", ["gcc", "-dumpfullversion"]),
            ("CMake", ["dpkg-query", "-W", "-f", "${Version}", "cmake"]),
            ("valgrind", ["dpkg-query", "-W", "-f", "${Version}", "valgrind"]))
# The ptest build's processes, beside the suite's (which takes every core)
# and the other release's.
PTEST_JOBS = 4
# ctest's lines that name what failed, and its summary.
CTEST_RESULT = re.compile(r"^(The following tests FAILED|\s+[0-9]+ - )|tests passed")
# A configure that warns: a deprecated minimum version, a policy left
# unset, or another; with the lines that follow it.
CMAKE_WARNING = re.compile(r"^CMake ([A-Za-z]+ )?Warning")
CMAKE_WARNING_LINES = 8

log = logging.getLogger("checks")


@dataclass(frozen=True)
class Step:
    """A step of a release's job that ran: its status and its time."""
    status: int
    seconds: int


@dataclass(frozen=True)
class Release:
    """What a release's job made: the root's time, the versions in it, and
    the jobs of the test command (a Step) and the installed tests (their
    build's seconds and run-ptest's Step)."""
    root_seconds: int
    versions: str
    test: background.Job
    ptest: background.Job


def in_copy(copy, directory, argv, **options):
    """debian_root.run of argv in directory of copy."""
    return debian_root.run(copy, ["env", "-C", directory, *argv], **options)


def timed(function, *args, **options):
    """function's completed command, as a Step."""
    began = time.monotonic()
    done = function(*args, **options)
    return Step(done.returncode, int(time.monotonic() - began))


def ptest(group, suite, root, build_copy, src, where, logs):
    """The ptest preset built in build_copy (a copy of suite's root with
    the sources at src), installed into a fresh copy of root and run there:
    the build's seconds and run-ptest's Step."""
    began = time.monotonic()
    in_copy(build_copy, src, ["cmake", "--preset", "ptest"], log_file=logs / f"{suite}.ptest-configure.log",
            say=f"{suite}: configuring the ptest preset")
    in_copy(build_copy, src, ["cmake", "--build", "build-ptest", f"-j{PTEST_JOBS}"], timeout=build.BUILD_TIMEOUT,
            log_file=logs / f"{suite}.ptest-build.log", say=f"{suite}: building the ptest preset")
    build_seconds = int(time.monotonic() - began)
    group.go_on()
    (where / "run").mkdir()
    with debian_root.copy(root, where / "run") as run_copy:
        ptest_dir = installed_tests.install(src / "build-ptest", run_copy)
        debian_root.mount_system(run_copy)
        began = time.monotonic()
        status = installed_tests.run(run_copy, ptest_dir, logs / f"{suite}.ptest.log")
        return build_seconds, Step(status, int(time.monotonic() - began))


def release(group, suite, packages, tree, mirror_url, where, logs):
    """suite's job: its root, a copy of it with the sources at one path
    inside and outside it (so that the ptest build installs from here into
    another copy), and there, side by side, the README's test command and
    the installed tests (ptest)."""
    began = time.monotonic()
    root = debian_root.make(suite, debian_root.native_arch(), packages, mirror_url)
    root_seconds = int(time.monotonic() - began)
    group.go_on()
    src = where / "view-area-report"
    debian_build.sources(tree, src)
    (where / "build").mkdir()
    with debian_root.copy(root, where / "build") as build_copy:
        debian_root.mount_system(build_copy)
        inside = build_copy / src.relative_to("/")
        inside.mkdir(parents=True)
        command.run(["mount", "--bind", src, inside])
        versions = ", ".join(f"{what} {debian_root.run(build_copy, argv).stdout.strip()}" for what, argv in VERSIONS)
        test = group.start(f"{suite}: scripts/test", timed, in_copy, build_copy, src, ["scripts/test"], status=None,
                           timeout=build.BUILD_TIMEOUT, log_file=logs / f"{suite}.test.log",
                           say=f"{suite}: scripts/test")
        try:
            installed = group.start(f"{suite}: the installed tests", ptest, group, suite, root, build_copy, src,
                                    where, logs)
            installed.wait()
        finally:
            # The copy stays until both are done with it.
            test.wait()
    return Release(root_seconds, versions, test, installed)


@pytest.fixture(scope="module")
def releases(request, tmp_path_factory, stage_logs):
    """The jobs of the releases whose cases run (all unless -k chose),
    started at once: their Release, by suite. Their end stops what still
    runs of them."""
    chosen = {item.callspec.params["suite"] for item in request.session.items
              if item.module is request.module}
    # Installed here, once, not by two jobs at once; the build's tools (its
    # cmake installs the roots' ptest builds).
    build.deps("--build", "--for", "debian-root")
    packages = command.output([checkout.TOP / "scripts" / "deps", "--print", "--build", "--for", "test"]).split()
    tree = debian_build.tree()
    with background.Group() as group:
        yield {suite: group.start(suite, release, group, suite, packages, tree, request.config.getoption("mirror"),
                                  tmp_path_factory.mktemp(suite), stage_logs)
               for suite in SUITES if suite in chosen}


def assert_no_cmake_warnings(configure_log):
    lines = Path(configure_log).read_text().splitlines()
    warnings = ["\n".join(lines[at:at + 1 + CMAKE_WARNING_LINES]) for at, line in enumerate(lines)
                if CMAKE_WARNING.match(line)]
    assert not warnings, f"CMake warns ({checkout.relative(configure_log)}):\n" + "\n".join(warnings)


@by_release
def test_readme_test_command(releases, suite, stage_logs):
    made = releases[suite].result()
    log.info("%s: the root there after %d s; %s", suite, made.root_seconds, made.versions)
    step = made.test.result()
    test_log = stage_logs / f"{suite}.test.log"
    lines = test_log.read_text().splitlines()
    if step.status != 0:
        shown = [line for line in lines if CTEST_RESULT.search(line)] or lines[-30:]
        pytest.fail(f"scripts/test failed after {step.seconds} s with status {step.status} "
                    f"({checkout.relative(test_log)}):\n" + "\n".join(shown), pytrace=False)
    summary = [line for line in lines if "tests passed" in line]
    assert summary, f"{checkout.relative(test_log)} has no ctest summary"
    log.info("%s: scripts/test passed in %d s: %s", suite, step.seconds, summary[-1])
    assert_no_cmake_warnings(test_log)


@by_release
def test_installed_tests(releases, suite, stage_logs):
    build_seconds, step = releases[suite].result().ptest.result()
    assert_no_cmake_warnings(stage_logs / f"{suite}.ptest-configure.log")
    summary = installed_tests.result(stage_logs / f"{suite}.ptest.log", step.status)
    log.info("%s: the ptest preset built in %d s, installed and run in %d s: %s", suite, build_seconds, step.seconds,
             summary)
