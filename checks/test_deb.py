# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Proves the Debian packages (debian/) as Debian builds and tests them.
Checks that the packages' version is the project's and that
debian/copyright declares the licence that the sources carry. Builds the
source and both binary packages with dpkg-buildpackage in a copy of the
clean Debian root (fixtures/debian_root.py; made once, kept in
build-root/) pared down to its required packages and apt, with the build
dependencies that debian/control names installed there by apt, so that a
missing one fails the build; the build runs the tests, less the slow
entries. Runs lintian at the pedantic level with explanations on the
.changes, failing on any error or warning, and checks the packaged
program's hardening. Installs both packages with apt into a fresh copy of
the root, runs the installed program there against the installed
stand-in, runs autopkgtest on that copy (its chroot backend) and the
guide's commands. Leaves the packages in build-deb/, the logs (the
build's, lintian's, autopkgtest's and its output directory) in
build-logs/deb/. The root and the packages come from the mirror that apt
uses here, unless given (--mirror). Installs what it needs from Debian
first."""

import os
import re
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
    source = f"/root/view-area-report-{VERSION}"
    with debian_build.copy(clean, tmp_path_factory.mktemp("build-root")) as root:
        debian_build.sources(debian_build.tree(), Path(f"{root}{source}"))
        debian_build.deps(root, source, stage_logs / "build-dep.log")
        debian_build.packages(root, source, stage_logs / "build.log")
        for built in (root / "root").glob("view-area-report*"):
            if built.is_file():
                shutil.copy(built, OUT)
    return OUT


@pytest.fixture(scope="module")
def installed(clean, packages, tmp_path_factory, stage_logs):
    """A fresh copy of the root with both packages installed by apt."""
    with debian_build.copy(clean, tmp_path_factory.mktemp("test-root")) as root:
        debs = []
        for package in PACKAGES:
            shutil.copy(deb(package), root / "tmp")
            debs.append(f"/tmp/{deb(package).name}")
        debian_build.apt(root, "install", "-y", "--no-install-recommends", *debs, timeout=1800,
                         log_file=stage_logs / "install.log", say="installing the packages in a fresh copy of the root")
        debian_root.run(root, ["rm", *debs])
        yield root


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
