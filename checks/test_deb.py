# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Proves the Debian packages (debian/) as Debian builds and tests them,
and the device guide's section "Debian packages", each of its commands
run as written in a root of its own (sh -c in the clone's place,
/root/view-area-report-VERSION, the packages in its parent).

Checks that the packages' version is the project's and that
debian/copyright declares the licence that the sources carry. Builds the
source and both binary packages, once, with the guide's apt-get
build-dep and dpkg-buildpackage lines (DEB_BUILD_OPTIONS=parallel=N, N
the processors, in their environment) in a copy of the clean Debian root
(fixtures/debian_root.py; made once, kept in build-root/) pared down to
its required packages and apt: what the build needs beside them,
build-essential and the build dependencies that debian/control names,
comes from that build-dep line, so that a missing one fails the build;
the build runs the tests, less the slow entries. Runs lintian at the
pedantic level with explanations on the .changes, failing on any error
or warning, and checks the packaged program's hardening.

Installs both packages into a fresh copy of the root with the guide's
install line (their Depends alone), and there runs the installed program
against the installed stand-in, autopkgtest on that copy with the source
package's tests (autopkgtest --summary-file ... --output-dir ...
TESTS -- chroot ROOT), whose test runs the guide's runner line, and the
guide's run-ptest line; the guide's line before its runner line installs
the runner (gnome-desktop-testing). A run passes when its
status is 0 and every line of run-ptest's standard output is "PASS: CASE"
or "SKIP: CASE", no case skipped but for this machine
(fixtures/installed_tests.py).

In two more fresh copies, the packages' dependencies installed first (by
apt, from the .debs' Depends): the guide's dpkg-query line shows the
version that its text shows, and the packages' own after the guide's
upgrade line installs them again as a newer version (the same .debs
repacked, NEWER); the guide's purge line leaves none of the paths that
dpkg -L listed and that were not there before the install, and every
file of the root as it was before the install (its type, mode, owner and
contents) but dpkg's backup of its database, apt's cache and their logs
(THEIR_OWN).

Leaves the packages in build-deb/, the logs (the build's, lintian's,
autopkgtest's and its output directory, the installed tests' runs) in
build-logs/deb/. The root and the packages come from the mirror that apt
uses here, unless given (--mirror). Installs what it needs from Debian
first."""

import contextlib
import hashlib
import os
import re
import stat
import shutil
import tempfile
from pathlib import Path

import pytest

from fixtures import build, checkout, command, debian_build, debian_root, guide, hardening, installed_tests, project

# A build and the installed tests twice, on two busy cores.
pytestmark = [pytest.mark.needs("root", "overlay"), pytest.mark.timeout(3600)]

OUT = checkout.TOP / "build-deb"
VERSION = debian_build.version()
TESTS_DIR = "/usr/libexec/installed-tests/view-area-report"
PACKAGES = ("view-area-report", "view-area-report-tests")
# Where the guide's lines run in a root: a clone, the packages in its parent.
CLONE = f"/root/view-area-report-{VERSION}"
# The version that the guide's upgrade installs, over VERSION.
NEWER = f"{VERSION}+1"
# What apt and dpkg keep of themselves that an install and a purge change
# by design, and no more: dpkg's backup of its database (the database
# itself is as it was: a package that left anything, as a removal that
# keeps the configuration files, stays in it), apt's binary cache of it,
# and their logs. Nothing that a package installs or a maintainer script
# makes. Beside them, apt's downloads (mounted in, shared by every copy)
# and /proc's and /dev's mounts are not the root's.
THEIR_OWN = ("/var/lib/dpkg/status-old", "/var/cache/apt/pkgcache.bin", "/var/log/apt", "/var/log/dpkg.log")
NOT_THE_ROOTS = ("/proc", "/dev", "/var/cache/apt/archives")
# lintian reads the packages for a minute or two; autopkgtest runs the
# installed tests, minutes on a slow machine.
LINTIAN_TIMEOUT = 900
AUTOPKGTEST_TIMEOUT = 2400


def changes():
    return OUT / f"view-area-report_{VERSION}_{debian_root.native_arch()}.changes"


def deb(package):
    """The .deb of package in build-deb/."""
    found = sorted(OUT.glob(f"{package}_{VERSION}_*.deb"))
    assert len(found) == 1, f"build-deb/ holds {len(found)} .debs of {package}"
    return found[0]


def guide_line(start):
    """The line of the guide's Debian block (the build, the install and
    run-ptest) that starts with start."""
    found = [line for line in guide.deb_commands() if line.startswith(start)]
    assert len(found) == 1, f"the guide's Debian block has {len(found)} lines that start {start!r}"
    return found[0]


def as_written(root, line, environment=(), **options):
    """line, a command as the guide gives it, run by sh in root's CLONE
    with the environment environment (NAME=VALUE words); an apt line one
    at a time in every copy (debian_build.one_apt)."""
    argv = ["env", "-C", CLONE, *environment, "sh", "-c", line]
    with debian_build.one_apt() if line.startswith("apt-get ") else contextlib.nullcontext():
        return debian_root.run(root, argv, **options)


def place_debs(root):
    """The .debs in root's /root, beside an empty CLONE, where the guide's
    install line finds them."""
    Path(f"{root}{CLONE}").mkdir(parents=True)
    for package in PACKAGES:
        shutil.copy(deb(package), root / "root")


@pytest.fixture(scope="module")
def clean(request):
    """The minimal root (debootstrap minbase: the required packages and
    apt): in the build's copy a build dependency missing from
    debian/control fails the build, in the test's a dependency missing
    from the packages fails their tests."""
    build.deps("--for", "deb")
    return debian_root.make(debian_root.SUITE, debian_root.native_arch(), ["apt"], request.config.getoption("mirror"))


@pytest.fixture(scope="module")
def packages(clean, tmp_path_factory, stage_logs):
    """The sources as in this work tree (the changes to tracked files
    included, as a clean clone has them) built into packages in a copy of
    the root, with the build dependencies that apt installs there; copied
    to an emptied build-deb/."""
    if OUT.exists():
        shutil.rmtree(OUT)
    OUT.mkdir()
    with debian_build.copy(clean, tmp_path_factory.mktemp("build-root")) as root:
        debian_build.sources(debian_build.tree(), Path(f"{root}{CLONE}"))
        as_written(root, guide_line("apt-get build-dep "), timeout=1800, log_file=stage_logs / "build-dep.log",
                   say="the guide's apt-get build-dep: the build dependencies")
        # On every processor, as the other stages build.
        as_written(root, guide_line("dpkg-buildpackage "), [f"DEB_BUILD_OPTIONS=parallel={os.cpu_count()}"],
                   timeout=debian_build.BUILD_TIMEOUT, log_file=stage_logs / "build.log",
                   say=f"the guide's dpkg-buildpackage in {CLONE}")
        for built in (root / "root").glob("view-area-report*"):
            if built.is_file():
                shutil.copy(built, OUT)
    return OUT


@pytest.fixture(scope="module")
def installed(clean, packages, tmp_path_factory, stage_logs):
    """A fresh copy of the root with both packages installed by the
    guide's install line."""
    with debian_build.copy(clean, tmp_path_factory.mktemp("test-root")) as root:
        place_debs(root)
        as_written(root, guide_line("apt-get install "), timeout=1800, log_file=stage_logs / "install.log",
                   say="the guide's apt-get install of the packages, in a fresh copy of the root")
        yield root


def files(root):
    """Every file of root but THEIR_OWN and NOT_THE_ROOTS, by its path in
    root: its type and mode, owner and group, and a regular file's sha256
    or a link's target."""
    found = {}
    skipped = THEIR_OWN + NOT_THE_ROOTS
    for directory, subdirectories, names in os.walk(root):
        relative = os.path.relpath(directory, root)
        inside = "/" if relative == "." else f"/{relative}"
        subdirectories[:] = [name for name in subdirectories if os.path.join(inside, name) not in skipped]
        for name in ["", *subdirectories, *names]:
            path = os.path.join(inside, name) if name else inside
            if path in skipped:
                continue
            full = os.path.join(directory, name) if name else directory
            status = os.lstat(full)
            what = [status.st_mode, status.st_uid, status.st_gid]
            if stat.S_ISREG(status.st_mode):
                with open(full, "rb") as contents:
                    what.append(hashlib.file_digest(contents, "sha256").hexdigest())
            elif stat.S_ISLNK(status.st_mode):
                what.append(os.readlink(full))
            found[path] = tuple(what)
    return found


@pytest.fixture
def before_install(clean, packages, tmp_path, stage_logs):
    """A fresh copy of the root with the packages' dependencies installed
    (their Depends, by apt) and the .debs placed (place_debs), as the
    guide's install line finds them; gives it and its files then."""
    depends = [dependency for package in PACKAGES
               for dependency in command.output(["dpkg-deb", "-f", deb(package), "Depends"]).strip().split(", ")
               if not dependency.startswith("view-area-report ")]
    (tmp_path / "root").mkdir()
    with debian_build.copy(clean, tmp_path / "root") as root:
        debian_build.apt(root, "satisfy", "-y", "--no-install-recommends", ", ".join(depends), timeout=1800,
                         log_file=stage_logs / "depends.log", say="installing the packages' dependencies")
        place_debs(root)
        yield root, files(root)


@pytest.fixture
def readable_by_nobody():
    """A directory that nobody (lintian's user) can read, removed after."""
    with tempfile.TemporaryDirectory(prefix="view-area-deb-") as where:
        os.chmod(where, 0o755)
        yield Path(where)


# ---- The sources

def test_the_packages_have_the_project_version():
    assert VERSION == project.version(), "debian/changelog's version"


def _paragraphs(path):
    """The paragraphs of a Debian control file, each a dict of its fields;
    a field's continuation lines follow its first, each on a line of its
    own, " ." an empty one."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", path.read_text().strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line.startswith(" ") and name:
                fields[name] += "\n" + ("" if line == " ." else line[1:])
            else:
                name, _, fields[name] = line.partition(": ")
        paragraphs.append(fields)
    return paragraphs


# The licence that debian/copyright declares for the sources is the one
# they carry and LICENSE's (Debian calls MIT's text Expat), with LICENSE's
# text, and its copyright the sources' own notice.
def test_copyright_declares_the_licence_of_the_sources():
    carried = project.licence()
    licence_file = (checkout.TOP / "LICENSE").read_text()
    paragraphs = _paragraphs(checkout.TOP / "debian/copyright")
    files = next((p for p in paragraphs if p.get("Files") == "*"), {})
    texts = [p["License"].split("\n", 1)[1] for p in paragraphs if "\n" in p.get("License", "")]
    found = {"LICENSE's licence": licence_file.splitlines()[0].removesuffix(" License"),
             "debian/copyright's licence for the sources": files.get("License", "").replace("Expat", "MIT"),
             "debian/copyright's licence text": texts,
             "debian/copyright's copyright for the sources": files.get("Copyright")}
    wanted = {"LICENSE's licence": carried, "debian/copyright's licence for the sources": carried,
              "debian/copyright's licence text": [licence_file[licence_file.index("Permission"):].rstrip("\n")],
              "debian/copyright's copyright for the sources": project.copyright()}
    assert {what: value for what, value in found.items() if value != wanted[what]} == {}, f"wanted: {wanted}"


# The guide's apt lines ask nothing, as they run without a terminal: an
# apt-get line without -y fails there only when apt has something to ask,
# which depends on what the machine already has.
def test_the_guides_apt_lines_ask_nothing():
    blocks = [guide.deb_commands(), guide.commands_after("with the installed-tests runner, packaged"),
              guide.commands_after("To upgrade, build the newer"),
              guide.commands_after("To remove them and every file they installed")]
    assert [line for lines in blocks for line in lines
            if line.startswith("apt-get ") and not re.search(r" (-y|--yes|--assume-yes)( |$)", line)] == [], \
        "the guide's apt-get lines without -y"


# ---- Building the packages

def test_the_packages_build_in_a_minimal_root(packages):
    assert sorted(packages.glob("*.changes")) == [changes()], "the .changes"


# lintian as an ordinary user, as it asks to be run, on a copy of the
# packages that it can read wherever this tree lies.
def test_lintian_finds_no_error_or_warning(packages, readable_by_nobody, stage_logs):
    for built in packages.glob("view-area-report?*"):
        shutil.copy(built, readable_by_nobody)
    command.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-i", "PATH=/usr/bin:/bin",
                 "HOME=/nonexistent", "LC_ALL=C.UTF-8", "lintian", "--pedantic", "--info", "--fail-on",
                 "error,warning", readable_by_nobody / changes().name],
                timeout=LINTIAN_TIMEOUT, log_file=stage_logs / "lintian.log",
                say="lintian --pedantic --info (errors and warnings fail)")


# What dpkg-buildpackage built is hardened as debian/rules asks
# (hardening=+all): the program inside the package, checked in itself.
def test_the_packaged_program_is_hardened(packages, tmp_path):
    command.run(["dpkg-deb", "-x", deb("view-area-report"), tmp_path])
    hardening.assert_hardened(tmp_path / "usr/bin/view-area-report")


# ---- The packages installed in a fresh root

def test_the_packages_install_in_a_fresh_root(installed):
    done = debian_root.run(installed, ["dpkg-query", "-W", "--showformat=${Package} ${db:Status-Status}\n",
                                       *PACKAGES])
    assert done.stdout.splitlines() == [f"{package} installed" for package in PACKAGES]


@pytest.fixture
def with_stand_in(installed):
    """stand-in/'s with-stand-in and bus.sh in the root's /tmp/with-stand-in,
    removed after."""
    where = installed / "tmp/with-stand-in"
    where.mkdir()
    try:
        for name in ("with-stand-in", "bus.sh"):
            shutil.copy(checkout.TOP / "stand-in" / name, where)
        yield "/tmp/with-stand-in/with-stand-in"
    finally:
        shutil.rmtree(where)


# The installed program against the installed stand-in, on a private bus
# of the system bus's shape.
def test_the_installed_program_reports_the_installed_stand_in(installed, with_stand_in):
    done = debian_root.run(installed, ["env", f"STAND_IN={TESTS_DIR}/view-area-stand-in",
                                       f"bus_config={TESTS_DIR}/stand-in/system-bus.conf", with_stand_in,
                                       "--reply", f"{TESTS_DIR}/stand-in/sample-device.gvariant", "--",
                                       "view-area-report"], status=None)
    wanted = (checkout.TOP / "tests/fixtures/sample-device.out").read_text()
    assert (done.returncode, done.stdout, done.stderr) == (0, wanted, ""), "status, standard output, standard error"


# autopkgtest on the installed packages with the source package's tests,
# given alone (debian/tests): given the whole source, it would install
# dpkg-dev in the root to unpack it. The test's standard output and
# standard error stay in the logs' autopkgtest/ (installed-tests-stdout,
# installed-tests-stderr).
def test_autopkgtest_passes_on_the_installed_packages(installed, packages, tmp_path, stage_logs):
    command.run(["dpkg-source", "--no-check", "-x", packages / f"view-area-report_{VERSION}.dsc", tmp_path / "source"])
    shutil.copytree(tmp_path / "source/debian/tests", tmp_path / "tests/debian/tests")
    output = stage_logs / "autopkgtest"
    done = command.run(["autopkgtest", "--summary-file", stage_logs / "autopkgtest.summary", "--output-dir", output,
                        tmp_path / "tests", "--", "chroot", installed], status=None, timeout=AUTOPKGTEST_TIMEOUT,
                       log_file=stage_logs / "autopkgtest.log",
                       say="autopkgtest in the root with the packages installed")
    summary = stage_logs / "autopkgtest.summary"
    assert done.returncode == 0, (f"autopkgtest: status {done.returncode}; its summary: "
                                  f"{summary.read_text() if summary.exists() else 'none'}; its last lines:\n"
                                  + "\n".join(done.stdout.splitlines()[-60:]))
    stdout = output / "installed-tests-stdout"
    assert stdout.read_text(), "autopkgtest kept an empty standard output of installed-tests"
    # It keeps no empty standard error.
    err = output / "installed-tests-stderr"
    # The root had only what the packages' Depends brought: a case that
    # skips (as the gdbus case does without GLib's tools) lacks one, unless
    # it skipped for this machine.
    installed_tests.assert_skips(stdout, err if err.exists() else os.devnull, (),
                                 "installed tests skip with the packages' Depends alone")
    assert re.search(r"^PASS: ", stdout.read_text(), re.MULTILINE), "autopkgtest ran no case of run-ptest"


# The guide's commands as written: its install line names the packages
# built, and its last line runs the installed tests, in the root with the
# packages installed: every case passes or skips.
def test_the_guide_runs_the_installed_tests(installed, packages, stage_logs):
    commands = guide.deb_commands()
    named = [word for line in commands if line.startswith("apt-get install ") for word in line.split()
             if word.endswith(".deb")]
    assert named, "the guide installs no .deb"
    assert [word for word in named if not (packages / word.removeprefix("../")).is_file()] == [], \
        "the guide installs .debs that the build did not make"
    log_file = stage_logs / "run-ptest.log"
    status = installed_tests.run_logged(installed, ["sh", "-c", commands[-1]], log_file)
    installed_tests.result(log_file, status)


# The guide's runner lines: the first, as written, installs the runner in
# the root with the packages installed; the last is the line that
# autopkgtest runs (debian/tests/installed-tests), whose run its case
# judges, so that the installed tests run through the runner once.
# gnome-desktop-testing, if this case installed it, is removed after.
def test_the_guide_runs_the_installed_tests_with_the_runner(installed, stage_logs):
    lines = guide.commands_after("with the installed-tests runner, packaged")
    had = debian_root.run(installed, ["dpkg-query", "-W", "--showformat=${db:Status-Status}", "gnome-desktop-testing"],
                          status=None).stdout
    try:
        for line in lines[:-1]:
            as_written(installed, line, timeout=1800, log_file=stage_logs / "runner-install.log",
                       say=f"the guide's {line}")
        runner = lines[-1].split()[0]
        assert debian_root.run(installed, ["sh", "-c", f"command -v {runner}"], status=None).returncode == 0, \
            f"the guide's lines before its runner line install no {runner}"
    finally:
        if had != "installed":
            debian_build.apt(installed, "purge", "-y", "--autoremove", "gnome-desktop-testing", timeout=600)
    script = (checkout.TOP / "debian" / "tests" / "installed-tests").read_text().splitlines()
    assert f"exec {lines[-1]}" in script, \
        "the guide's runner line is not the one that autopkgtest runs, debian/tests/installed-tests's"


def newer_debs(root, where):
    """The .debs repacked as version NEWER (view-area-report-tests
    depending on view-area-report of NEWER) in root's /root, made in where."""
    for package in PACKAGES:
        tree = where / package
        command.run(["dpkg-deb", "-R", deb(package), tree])
        control = tree / "DEBIAN/control"
        text = control.read_text()
        control.write_text(text.replace(f"Version: {VERSION}\n", f"Version: {NEWER}\n")
                           .replace(f"view-area-report (= {VERSION})", f"view-area-report (= {NEWER})"))
        command.run(["dpkg-deb", "-b", tree, root / "root" / deb(package).name.replace(f"_{VERSION}_", f"_{NEWER}_")])


def run_block(root, lines, stage_logs, name):
    """The guide's lines, one after another, in root (as_written); their
    standard output's lines."""
    return [printed for line in lines
            for printed in as_written(root, line, timeout=1800, log_file=stage_logs / f"{name}.log",
                                      say=f"the guide's {line}").stdout.splitlines()]


# The version that dpkg-query shows is the packages' as the guide shows
# it, and the newer one after the guide's upgrade line.
def test_the_guide_shows_the_installed_version_and_upgrades(before_install, tmp_path, stage_logs):
    root, _ = before_install
    query = guide.commands_after("dpkg says which version of each package")
    run_block(root, [guide_line("apt-get install ")], stage_logs, "version-install")
    found = {"the guide's output": guide.output_after("dpkg says which version of each package"),
             "installed": run_block(root, query, stage_logs, "version")}
    newer_debs(root, tmp_path)
    run_block(root, [line.replace("NEWER", NEWER) for line in guide.commands_after("To upgrade, build the newer")],
              stage_logs, "upgrade")
    found["upgraded"] = run_block(root, query, stage_logs, "version-upgraded")
    wanted = [f"{package}\t{VERSION}" for package in PACKAGES]
    assert found == {"the guide's output": wanted, "installed": wanted,
                     "upgraded": [f"{package}\t{NEWER}" for package in PACKAGES]}


# The guide's purge line leaves nothing of the packages: none of the
# paths they installed, and the root's files as they were before the
# install, but apt's and dpkg's own (THEIR_OWN).
def test_the_guide_purge_leaves_nothing_of_the_packages(before_install, stage_logs):
    root, before = before_install
    run_block(root, [guide_line("apt-get install ")], stage_logs, "purge-install")
    listed = debian_root.run(root, ["dpkg", "-L", *PACKAGES]).stdout.splitlines()
    brought = sorted({os.path.normpath(path) for path in listed} - before.keys())
    assert brought, "dpkg -L lists nothing that the install brought"
    run_block(root, guide.commands_after("To remove them and every file they installed"), stage_logs, "purge")
    after = files(root)
    left = [path for path in brought if os.path.lexists(f"{root}{path}")]
    changed = sorted(path for path in before.keys() | after.keys() if before.get(path) != after.get(path))
    assert (left, changed) == ([], []), "the packages' paths left, and the root's files changed, by the purge"
