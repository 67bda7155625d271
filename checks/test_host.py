# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Runs the build paths of doc/device-guide.md as a device engineer runs
them on a fresh Debian 12 build host, in the guide's order: a copy of the
minimal root (debootstrap minbase and apt, the one the stage deb builds in;
fixtures/debian_root.py, made once, kept in build-root/) with a clone of
this work tree in it (its tracked files as they are here), and nothing
installed there but what the guide's own apt-get lines install:

- "The firmware build": first its apt-get line less libglib2.0-dev, with
  which the build's configure must fail with the line the guide quotes;
  then the line as written, pkg-config's version of gio-2.0, the build and
  its install into a staging tree that already holds another program's
  files, the version kept, and the removal by the install's manifest,
  after which the tree must hold what it held before, the directories the
  install made aside;
- the cross build with $SYSROOT of "Other toolchains": first without its
  apt-get line, when its configure must fail with the line the guide
  quotes, then the line and the build again, whose staged program must be
  for 64-bit ARM.

Each block runs as written from the clone's top, in bash with -e, its
placeholders (/path/to/staging, /path/to/sysroot) replaced; a command that
fails fails the stage, naming the command and its block, the block's
output in build-logs/host/. apt fetches from the mirror that apt uses here
(unless given, --mirror), its packages kept in build-root/apt-archives as
the stage deb's. Needs root (chroot, mounts)."""

import contextlib
import fcntl
import logging
import re
import shlex
import time
from pathlib import Path

import pytest

from fixtures import checkout, command, compare, debian_build, debian_root, guide, project

log = logging.getLogger("checks")

# Two builds and their packages, on two busy cores.
pytestmark = [pytest.mark.needs("root", "overlay"), pytest.mark.timeout(3600)]

CLONE = "/root/view-area-report"
STAGING = "/root/staging"
SDK_STAGING = "/root/staging-sdk"
PTEST_STAGING = "/root/staging-ptest"
SYSROOT = "/root/sysroot"
# The package without which the configure is to say what it needs.
GLIB_DEV = "libglib2.0-dev"
# Another program's files in the staging tree, which the removal must leave.
OTHERS = {"usr/bin/other-program": 0o755, "etc/other.conf": 0o644}
# Each command of the blocks names itself when it fails (-e ends the block).
NAME_FAILED = "trap 'echo \"this command failed, status $?: $BASH_COMMAND\" >&2' ERR\n"


class BlockFailed(Exception):
    pass


def run_block(root, lines, logs, name, replace=(), expect_failure=False):
    """The guide's block of lines, run as written in root's clone, its
    output in logs/name.log and returned; a failure raises BlockFailed
    naming the command that failed, unless expect_failure, when success
    does."""
    script = "\n".join(lines)
    block = f"doc/device-guide.md's block {lines[0]!r}"
    for placeholder, value in replace:
        script = script.replace(placeholder, value)
    log_file = logs / f"{name}.log"
    started = time.monotonic()
    done = debian_root.run(root, ["env", "-C", CLONE, "bash", "-euo", "pipefail", "-c", NAME_FAILED + script],
                           status=None, timeout=1800, log_file=log_file,
                           say=f"the guide's block {lines[0]!r}" + (", to fail" if expect_failure else ""))
    log.info("%s: status %d in %d s", name, done.returncode, time.monotonic() - started)
    where = f"(its output in {checkout.relative(log_file)})"
    if expect_failure and done.returncode == 0:
        raise BlockFailed(f"{block} succeeded where it is to fail {where}")
    if not expect_failure and done.returncode != 0:
        failed = re.findall(r"^this command failed, status [0-9]+: .*$", done.stdout, re.MULTILINE)
        tail = "\n".join(done.stdout.splitlines()[-15:])
        what = failed[-1] if failed else f"status {done.returncode}"
        raise BlockFailed(f"{block}: {what} {where}; its last lines:\n{tail}")
    return done.stdout


@contextlib.contextmanager
def apt_lock():
    # The guide's apt-get downloads into the archives that every copy
    # shares: one apt at a time, as debian_build.apt runs them.
    with open(debian_build.ARCHIVES_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def needs_packages(lines):
    """The packages of an apt-get line, its block's one."""
    assert len(lines) == 1, f"doc/device-guide.md's block {lines[0]!r} is not one line"
    words = shlex.split(lines[0])
    assert words[:3] == ["apt-get", "install", "-y"], f"doc/device-guide.md's block {lines[0]!r}"
    return [word for word in words[3:] if not word.startswith("-")]


def tree(root):
    """What root holds below it, by compare.manifest: its files, links and
    others (path: type, mode and digest), and its directories."""
    listing = [line.split("\t") for line in compare.manifest(root)]
    return ({name: what for name, what in listing if what != "directory"},
            {name for name, what in listing if what == "directory"})


def clone(root):
    """A clone of this work tree in root's CLONE, its tracked files as they
    are here."""
    command.run(["git", "clone", "-q", "--no-hardlinks", checkout.TOP, f"{root}{CLONE}"], say="the clone")
    debian_build.sources(debian_build.tree(), Path(f"{root}{CLONE}"))


def firmware(root, logs, facts):
    """The firmware build's blocks, in order."""
    needs = guide.commands_after("A firmware build takes the project")
    build_block = guide.commands_after("Then, in the clone, the build")
    staging = [("/path/to/staging", STAGING)]
    # First without GLib's development files.
    without = [package for package in needs_packages(needs) if package != GLIB_DEV]
    with apt_lock():
        debian_root.run(root, ["apt-get", "install", "-y", "--no-install-recommends", *without], timeout=1800,
                        log_file=logs / "without-glib-dev.log", say=f"the firmware build's packages less {GLIB_DEV}")
    facts["without glib"] = run_block(root, build_block, logs, "configure-without-glib-dev", expect_failure=True)
    with apt_lock():
        run_block(root, needs, logs, "firmware-needs")
    facts["pkg-config"] = run_block(root, guide.commands_after("Where pkg-config finds no"), logs, "pkg-config")
    run_block(root, build_block, logs, "firmware", replace=staging)
    facts["installed"] = tree(Path(f"{root}{STAGING}"))
    facts["manifest"] = Path(f"{root}{CLONE}/build-firmware/install_manifest.txt").read_text()
    run_block(root, guide.commands_after("The program has no `--version`"), logs, "version")
    facts["version"] = Path(f"{root}{CLONE}/build-firmware/installed-version").read_text()
    facts["commit"] = debian_root.run(root, ["git", "-C", CLONE, "rev-parse", "HEAD"]).stdout.strip()
    run_block(root, guide.commands_after("The install writes what it put into"), logs, "removal", replace=staging)
    facts["removed"] = tree(Path(f"{root}{STAGING}"))


def cross(root, logs, facts):
    """The cross build's blocks, in order."""
    sdk = [("/path/to/sysroot", SYSROOT), ("/path/to/staging", SDK_STAGING)]
    # First without its compiler.
    facts["without cross compiler"] = run_block(root, guide.sdk_commands(), logs, "sdk-without-compiler",
                                                replace=sdk, expect_failure=True)
    with apt_lock():
        run_block(root, guide.commands_after("the cross build below takes Debian's cross"), logs, "sdk-needs")
    run_block(root, guide.sdk_commands(), logs, "sdk", replace=sdk)
    facts["sdk program"] = Path(f"{root}{SDK_STAGING}/usr/bin/view-area-report").read_bytes()[:20]


def ptest(root, logs, facts):
    """The ptest build's blocks, then the service's files from its build
    tree, in order."""
    staging = [("/path/to/staging", PTEST_STAGING)]
    with apt_lock():
        run_block(root, guide.commands_after("A build with the tests"), logs, "ptest-needs")
    run_block(root, guide.commands_after("It has an install component that the plain"), logs, "ptest", replace=staging)
    run_block(root, guide.commands_after("installs the three files where the bus reads them"), logs, "service-files",
              replace=staging)
    facts["ptest"] = tree(Path(f"{root}{PTEST_STAGING}"))[0]


@pytest.fixture(scope="module")
def host(request, tmp_path_factory, stage_logs):
    """Every step, in the guide's order, in one fresh root: what each left
    to check, by name."""
    clean = debian_root.make(debian_root.SUITE, debian_root.native_arch(), ["apt"], request.config.getoption("mirror"))
    facts = {}
    with debian_build.copy(clean, tmp_path_factory.mktemp("host")) as root:
        clone(root)
        staging = Path(f"{root}{STAGING}")
        for name, mode in OTHERS.items():
            (staging / name).parent.mkdir(parents=True, exist_ok=True)
            (staging / name).write_text(f"{name}, installed by another\n")
            (staging / name).chmod(mode)
        facts["before"] = tree(staging)
        failed = None
        try:
            firmware(root, stage_logs, facts)
            cross(root, stage_logs, facts)
            ptest(root, stage_logs, facts)
        except BlockFailed as error:
            failed = str(error)
        if failed:
            pytest.fail(failed, pytrace=False)
        yield facts


def quoted(pattern):
    """The text in backquotes of the guide that pattern (a regular
    expression) matches, across its lines."""
    found = re.search(rf"`({pattern})`", guide.text().replace("\n", " "))
    assert found, f"doc/device-guide.md quotes no {pattern!r}"
    return found.group(1)


def test_configure_without_glib_says_what_it_needs(host):
    line = quoted(r"view-area-report needs GLib [^`]*")
    said = [said.strip() for said in host["without glib"].splitlines()]
    assert line in said, f"the configure without {GLIB_DEV}:\n{host['without glib']}"


def test_pkg_config_finds_the_guides_glib(host):
    found = re.search(r"prints GLib's version \(([0-9.]+) on Debian 12\)", guide.text().replace("\n", " "))
    assert found, "doc/device-guide.md gives no version that pkg-config prints"
    assert host["pkg-config"].splitlines()[-1] == found.group(1), "pkg-config --modversion gio-2.0"


def test_install_puts_the_program_and_its_page_beside_the_others(host):
    before, after = host["before"][0], host["installed"][0]
    assert {name: value for name, value in after.items() if name in before} == before, "the others' files"
    assert sorted(set(after) - set(before)) == sorted(project.PLAIN_INSTALL), "what the install put"


def test_manifest_lists_the_paths_on_the_device(host):
    assert host["manifest"].splitlines() == [f"/{name}" for name in project.PLAIN_INSTALL], \
        "build-firmware/install_manifest.txt"


# Exactly what the install put goes: every other file as it was, the
# directories that the install made left, as the guide says.
def test_removal_leaves_the_tree_as_before(host):
    (files, directories), installed_directories = host["before"], host["installed"][1]
    removed, removed_directories = host["removed"]
    assert sorted(set(removed) - set(files)) == [], "the files that the removal left"
    assert sorted(set(files) - set(removed)) == [], "the files that the removal took of another's"
    assert sorted(name for name in files if removed[name] != files[name]) == [], "the files that the removal changed"
    assert removed_directories == installed_directories, "the directories after the removal"
    assert installed_directories - directories, "the install made no directory: the tree proves nothing of them"


def test_kept_version_names_the_commit(host):
    kept = host["version"].strip()
    # A tag's name and the commits since it come first once there are tags.
    found = re.fullmatch(r"(?:.*-g)?([0-9a-f]{7,40})(-dirty)?", kept)
    assert found and host["commit"].startswith(found.group(1)), \
        f"build-firmware/installed-version holds {kept!r}, the clone's commit is {host['commit']}"


def test_cross_build_without_its_compiler_says_so(host):
    line = quoted(r"Could not find\s+compiler set in environment\s+variable CXX")
    assert re.sub(r"\s+", " ", line) in host["without cross compiler"], \
        f"the cross build without its compiler:\n{host['without cross compiler']}"


def test_cross_build_is_for_arm64(host):
    # ELF, 64-bit, and e_machine 183: AArch64.
    header = host["sdk program"]
    assert header[:5] == b"\x7fELF\x02" and int.from_bytes(header[18:20], "little") == 183, \
        "the cross build's staged program is not for 64-bit ARM"


def test_ptest_build_installs_the_tests_and_the_service_files(host):
    # run-ptest in its default directory, and the files that the service
    # files' block names as its install's destinations.
    installed = host["ptest"]
    destinations = [shlex.split(line)[-1].replace("/path/to/staging/", "")
                    for line in guide.commands_after("installs the three files where the bus reads them")]
    assert [name for name in installed if name.endswith("/view-area-report/ptest/run-ptest")], \
        "the ptest block installed no run-ptest"
    assert [name for name in destinations if name not in installed] == [], \
        "what the service files' block did not install"
