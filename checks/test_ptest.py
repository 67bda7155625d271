# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Proves the installed tests on a clean Debian root, as a device would run
them: builds the way a firmware build does with the tests (the "ptest"
CMake preset, prefix /usr), checks that the plain install is still exactly
the program and its man page, installs the program and the ptest
component into a copy of the clean runtime root (fixtures/debian_root.py:
debootstrap minbase with only the runtime libraries, dbus-daemon and what
boots it added; made once, kept in build-root/), checks what the installed
programs need and name, and runs run-ptest there under chroot. Runs the
guide's commands for that build and install as written, into a staging
directory of their own, and compares what they install with what the
stage installed (paths and modes: the stage strips, the guide does not).
Then removes one installed fixture and gdbus and expects run-ptest to
fail the cases that read it and to say that the cases that need gdbus
skipped. Then runs it as an ordinary user under a memory limit of this
machine's cgroup hierarchy (fixtures/memory_limit.py) and expects the
cases that need more room to skip, saying so, and every other case to
pass. Where it demands certain skips, it accepts beside them the cases
skipped for this machine, saying which, and fails on any other. It names
no test case: it reads them from the tests' output and from ctest. run-ptest's
output stays in build-logs/ptest/ until the next run. The root comes from
the mirror that apt uses here, unless given (--mirror). Installs what it
needs from Debian first."""

import logging
import os
import re
import shutil
import stat
from pathlib import Path

import pytest

from fixtures import build, checkout, command, debian_root, guide, installed_tests, memory_limit, project

log = logging.getLogger("checks")

# A build, a root and three runs of the installed tests, on two busy cores.
pytestmark = [pytest.mark.needs("root", "overlay", "memory-cgroup"), pytest.mark.timeout(3600)]

PROGRAM = "/usr/bin/view-area-report"
# The installed fixture that broken takes away, and the tool.
FIXTURE = "tests/fixtures/sample-device.out"
GDBUS = "/usr/bin/gdbus"
# The guide's placeholder for the device's root.
STAGING = "/path/to/staging"


@pytest.fixture(scope="module")
def ptest(request, tmp_path_factory):
    """The copy of the clean root with build-ptest installed, its /proc and
    device nodes mounted: (the copy, the tests' directory in it)."""
    with installed_tests.prepare(tmp_path_factory.mktemp("root"),
                                 mirror_url=request.config.getoption("mirror")) as (root, ptest_dir):
        debian_root.mount_system(root)
        yield root, ptest_dir


# ---- What is installed

def test_a_build_with_tests_keeps_the_plain_install(ptest, tmp_path):
    command.run(["cmake", "--install", build.binary_dir("ptest")], env={**os.environ, "DESTDIR": str(tmp_path)})
    assert project.plain_install_differs(tmp_path) is None


def _modes(top, paths):
    """The mode of each of paths (relative to top) that is there, by its
    path."""
    return {path: stat.S_IMODE((top / path).lstat().st_mode) for path in paths
            if (top / path).is_symlink() or (top / path).exists()}


def _tree(top):
    """The files and links under top, each with its mode, by its path in
    top."""
    return _modes(top, [str(path.relative_to(top)) for path in Path(top).rglob("*")
                        if path.is_symlink() or not path.is_dir()])


def test_guide_build_and_install_are_the_stage_s(ptest, tmp_path):
    # The guide's commands for a build with the tests, as written but for
    # the staging directory, from the clone: they install the files that
    # the stage installed, with the same modes.
    root, ptest_dir = ptest
    lines = guide.commands_after("It has an install component that the plain")
    written = "\n".join(lines).replace(STAGING, str(tmp_path))
    command.run(["sh", "-e", "-c", written], cwd=checkout.TOP, timeout=build.BUILD_TIMEOUT,
                say="the guide's build and install of the ptest preset")
    tests = ptest_dir.lstrip("/")
    assert _tree(tmp_path / tests) == _tree(root / tests), f"what the guide's commands install in {ptest_dir}"
    others = {path: mode for path, mode in _tree(tmp_path).items() if not path.startswith(f"{tests}/")}
    assert others == _modes(root, project.PLAIN_INSTALL), f"what the guide's commands install beside {ptest_dir}"


# Nothing from the build machine is needed at run time, nor searched for
# there.
def test_installed_programs_need_only_what_a_device_has(ptest):
    root, ptest_dir = ptest
    programs = [root / PROGRAM.lstrip("/"), *sorted((root / ptest_dir.lstrip("/")).iterdir())]
    wrong = []
    for program in programs:
        if not program.is_file() or program.read_bytes()[:4] != b"\x7fELF":
            continue
        name = "/" + str(program.relative_to(root))
        allowed = project.PROGRAM_NEEDS if name == PROGRAM else project.TESTS_NEED
        wrong += [f"{name} needs {library}" for library in project.needs_beyond(program, allowed)]
        paths = re.findall(r"\((?:RPATH|RUNPATH)\).*$", command.output(["readelf", "-d", program]), re.MULTILINE)
        wrong += [f"{name} has a library search path: {path}" for path in paths]
    assert wrong == []


def _names_checkout(data):
    """data names the checkout: in a text file anywhere, in a program as a
    string of its own, after a NUL."""
    top = str(checkout.TOP).encode()
    return (b"\0" not in data and top + b"/" in data) or re.search(rb"\x00" + re.escape(top) + rb"[/\x00]", data)


# As a firmware build's checks do: no installed file names a path of the
# build machine (the preset maps the sources' own names away, as such a
# build does).
def test_no_installed_file_names_the_checkout(ptest):
    root, ptest_dir = ptest
    files = [root / PROGRAM.lstrip("/")]
    for directory, _, names in os.walk(root / ptest_dir.lstrip("/")):
        files += [os.path.join(directory, name) for name in names]
    leaks = sorted("/" + os.path.relpath(path, root) for path in files
                   if not os.path.islink(path) and _names_checkout(open(path, "rb").read()))
    assert leaks == [], f"installed files that name {checkout.TOP}"


# ---- Running run-ptest in the root

def test_run_ptest_passes(ptest, stage_logs):
    log_file = stage_logs / "run.log"
    status = installed_tests.run(*ptest, log_file, "busybox", "sh")
    log.info("run-ptest (busybox sh): %s", installed_tests.result(log_file, status))


@pytest.fixture
def broken(ptest, tmp_path):
    """The root without the installed fixture FIXTURE and without GDBUS,
    both put back after."""
    root, ptest_dir = ptest
    moved = []
    try:
        for path, kept in ((f"{ptest_dir}/{FIXTURE}", "fixture"), (GDBUS, "gdbus")):
            shutil.move(root / path.lstrip("/"), tmp_path / kept)
            moved.append((tmp_path / kept, root / path.lstrip("/")))
        yield
    finally:
        for kept, path in reversed(moved):
            shutil.move(kept, path)


# A broken installed test must fail: one fixture gone; the cases that fail
# are those whose output names it. And a case whose tool is missing must
# say it skipped, not passed: gdbus gone; the cases that skip are those
# whose reason names it, and beside them only those skipped for this
# machine.
def test_missing_fixture_fails_and_missing_gdbus_skips(ptest, broken, stage_logs):
    log_file = stage_logs / "broken.log"
    err = installed_tests.err_of(log_file)
    status = installed_tests.run(*ptest, log_file, "/bin/sh")
    lines = log_file.read_text().splitlines()
    log.info("with %s and gdbus removed, run-ptest exits with %d and says:\n%s", FIXTURE, status,
             "\n".join(line for line in lines if not line.startswith("PASS: ")))
    assert status != 0, f"run-ptest exits with 0 without {FIXTURE}"
    failing = sorted(line.removeprefix("FAIL: ") for line in lines if line.startswith("FAIL: "))
    # run-ptest ends a failed case's output with "PROGRAM/CASE: exit status N".
    reading, named = [], False
    for line in err.read_text().splitlines():
        named = named or FIXTURE in line
        ended = re.fullmatch(r"(\S+): exit status [0-9]+", line)
        if ended:
            if named:
                reading.append(ended.group(1))
            named = False
    assert failing, f"run-ptest failed no case without {FIXTURE}"
    assert failing == sorted(reading), f"the cases failed without {FIXTURE}"
    needing = set(re.findall(r"^(\S+): skipped: .*gdbus", err.read_text(), re.MULTILINE))
    assert needing, "run-ptest skipped no case without gdbus"
    installed_tests.assert_skips(log_file, err, needing, "the cases skipped without gdbus, and for this machine")


@pytest.fixture
def sys_bound(ptest):
    """This machine's /sys in the root: the tests read their cgroup's limit
    there, as on a device. Unmounted after."""
    root = ptest[0]
    command.run(["mount", "--rbind", "/sys", root / "sys"])
    try:
        command.run(["mount", "--make-rslave", root / "sys"])
        yield
    finally:
        command.run(["umount", "-R", root / "sys"], timeout=60)


@pytest.fixture
def ordinary_user(ptest):
    """The user ptest in the root, removed after with its home."""
    root = ptest[0]
    try:
        debian_root.run(root, ["useradd", "--create-home", "ptest"])
        yield ["setpriv", "--reuid=ptest", "--regid=ptest", "--init-groups"]
    finally:
        if (root / "home/ptest").exists():
            debian_root.run(root, ["userdel", "ptest"])
            shutil.rmtree(root / "home/ptest")


def _alone():
    """The cases that ctest runs alone (the label alone), as run-ptest names
    them."""
    listed = command.output(["ctest", "--test-dir", build.binary_dir("ptest"), "-N", "-L", "^alone$"])
    return set(re.findall(r"^ *Test *#[0-9]*: (\S+)$", listed, re.MULTILINE))


# As an ordinary user under a memory limit, as on a device with little
# memory: the cases that need more room than it leaves skip, saying what
# they need, and none is killed. They are those that ctest runs alone (the
# replies at the bus's message limit); every other case passes, or skips
# for this machine (its speed, its tasks).
def test_run_ptest_as_an_ordinary_user_under_a_memory_limit(ptest, sys_bound, ordinary_user, stage_logs):
    log_file = stage_logs / "limited.log"
    err = installed_tests.err_of(log_file)
    with memory_limit.limited() as within:
        status = installed_tests.run(*ptest, log_file, *ordinary_user, "/bin/sh", within=within)
    lines = log_file.read_text().splitlines()
    log.info("under %d MiB, run-ptest exits with %d and says:\n%s", memory_limit.LIMIT_MIB, status,
             "\n".join([line for line in lines if not line.startswith("PASS: ")]
                       + [line for line in err.read_text().splitlines() if ": skipped: " in line]))
    alone = {f"report_test/{name}" for name in _alone()}
    assert alone, "ctest lists no case that runs alone"
    assert [line for line in lines if not line.startswith(("PASS: ", "SKIP: "))] == [], \
        f"the lines neither PASS nor SKIP; run-ptest's standard error:\n{err.read_text()}"
    assert status == 0, "run-ptest's status"
    assert installed_tests.cases(installed_tests.memory_skips(err)) == installed_tests.cases(alone), \
        "the cases skipped for want of memory"
    installed_tests.assert_skips(log_file, err, alone, "the cases skipped")
    log.info("%s", installed_tests.result(log_file, status))
