# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Proves that the firmware build and the Debian packages are reproducible:
each is built twice from this work tree's sources, the second time with
what differs between two builders changed, as Debian's reprotest varies it
(BUILDS: in another path of another depth, with umask 022 and 077,
locale C and C.UTF-8, time zone UTC and Asia/Tokyo, and SOURCE_DATE_EPOCH
unset and set), and the two are compared byte for byte, each file's mode
too: the firmware preset's program as built and its stripped staged
install, and every .deb that dpkg-buildpackage -b makes. A difference
fails, naming the files that differ and where (for a .deb, its members and the files in them, or
diffoscope's report where diffoscope is installed). The firmware builds
run here; the packages are built as the stage deb builds them, in a copy
of the clean Debian 12 root (fixtures/debian_root.py), from the mirror
that apt uses here unless given (--mirror). Leaves both builds in
build-reproducible/, their logs in build-logs/reproducible/. Installs what
it needs from Debian first."""

import contextlib
import os
import shutil
from dataclasses import dataclass

import pytest

from fixtures import build, checkout, command, compare, debian_build, debian_root

# Two builds of the packages and two of the firmware, on two busy cores.
pytestmark = [pytest.mark.needs("root", "overlay"), pytest.mark.timeout(3600)]

OUT = checkout.TOP / "build-reproducible"


@dataclass(frozen=True)
class Variations:
    """One build's variations, as reprotest's control and experiment: the
    path (its depth and the sources' own name), the umask (which also gives
    the sources' modes, as a clone under it does), the locale, the time
    zone and, for the firmware build, the time: the clock alone, then a
    SOURCE_DATE_EPOCH far from it. The .debs take theirs from
    debian/changelog."""
    number: int
    path: str
    umask: int
    locale: str
    zone: str
    epoch: str | None
    # What PROBE prints under them (umask, UTC offset, character set): a
    # variation that takes no effect proves nothing.
    probed: str

    def environment(self):
        return {"LC_ALL": self.locale, "LANG": self.locale, "TZ": self.zone}

    def words(self):
        return [f"{name}={value}" for name, value in self.environment().items()]


BUILDS = (Variations(1, "first/view-area-report", 0o022, "C", "UTC", None, "0022 +0000 ANSI_X3.4-1968"),
          Variations(2, "second/a/b/c/another-name", 0o077, "C.UTF-8", "Asia/Tokyo", "1000000000",
                     "0077 +0900 UTF-8"))
PROBE = 'echo "$(umask) $(date +%z) $(locale charmap)"'
by_build = pytest.mark.parametrize("variations", BUILDS, ids=[f"build-{b.number}" for b in BUILDS])


@contextlib.contextmanager
def umask(mask):
    """This process's umask, and so its commands', for a with block."""
    before = os.umask(mask)
    try:
        yield
    finally:
        os.umask(before)


@pytest.fixture(scope="module")
def tree():
    """The commit of the work tree that both builds unpack, and an empty
    build-reproducible/."""
    build.deps("--build")
    if OUT.exists():
        shutil.rmtree(OUT)
    OUT.mkdir()
    return debian_build.tree()


@pytest.fixture(scope="module")
def root(request, tree, tmp_path_factory, stage_logs):
    """A copy of the clean root (a minimal one: a build dependency that
    debian/control lacks fails the build) with the build dependencies."""
    clean = debian_root.make(debian_root.SUITE, debian_root.native_arch(), ["apt"], request.config.getoption("mirror"))
    with debian_build.copy(clean, tmp_path_factory.mktemp("root")) as root:
        debian_build.sources(tree, root / "build/deps")
        debian_build.deps(root, "/build/deps", stage_logs / "build-dep.log")
        yield root


@pytest.fixture(scope="module")
def firmware(tree, stage_logs):
    """Each build's firmware preset built and its stripped install (in
    stage/ beside the sources), under its variations: their sources'
    directories, by build."""
    built = {}
    for variations in BUILDS:
        directory = OUT / variations.path
        environment = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
        environment.update(variations.environment())
        if variations.epoch:
            environment["SOURCE_DATE_EPOCH"] = variations.epoch
        steps = (("configure", ["cmake", "--preset", "firmware"], {}),
                 ("build", ["cmake", "--build", "build-firmware", f"-j{os.cpu_count()}"], {}),
                 ("install", ["cmake", "--install", "build-firmware", "--strip"],
                  {"DESTDIR": str(directory.parent / "stage")}))
        with umask(variations.umask):
            debian_build.sources(tree, directory)
            for step, argv, more in steps:
                command.run(argv, cwd=directory, env={**environment, **more}, timeout=build.BUILD_TIMEOUT,
                            log_file=stage_logs / f"firmware-{variations.number}-{step}.log",
                            say=f"firmware build {variations.number}: {step} in {checkout.relative(directory)}")
        built[variations.number] = directory
    return built


@pytest.fixture(scope="module")
def debs(root, tree, stage_logs):
    """Each build's packages, dpkg-buildpackage -b in the root under its
    variations, copied to build-reproducible/debs-N/: those directories, by
    build. With the nocheck option: the stage deb runs their tests, and the
    option changes no package."""
    built = {}
    for variations in BUILDS:
        directory = root / "build" / variations.path
        with umask(variations.umask):
            debian_build.sources(tree, directory)
            debian_build.packages(root, f"/build/{variations.path}", stage_logs / f"debs-{variations.number}.log",
                                  environment=variations.words(), build_options=["nocheck"], options=["-b"])
        built[variations.number] = OUT / f"debs-{variations.number}"
        built[variations.number].mkdir()
        for deb in directory.parent.glob("*.deb"):
            shutil.copy(deb, built[variations.number])
    return built


@by_build
def test_variations_take_effect_here(variations):
    with umask(variations.umask):
        said = command.output(["env", *variations.words(), "sh", "-c", PROBE]).strip()
    assert said == variations.probed, "umask, UTC offset, character set"


@by_build
def test_variations_take_effect_in_the_root(root, variations):
    with umask(variations.umask):
        said = debian_root.run(root, ["env", *variations.words(), "sh", "-c", PROBE]).stdout.strip()
    assert said == variations.probed, "umask, UTC offset, character set"


def test_firmware_program_as_built(firmware):
    compare.assert_same_file("the firmware program", *(firmware[n] / "build-firmware/view-area-report" for n in (1, 2)))


def test_firmware_stripped_staged_install(firmware):
    # Not the modes of the directories that the install makes: CMake gives
    # them the installer's umask whatever
    # CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS says (as make install and
    # install -d do).
    compare.assert_same_tree("the staged install", *(firmware[n].parent / "stage" for n in (1, 2)))


def test_same_debs(debs):
    compare.assert_same_deb_names(debs[1], debs[2])
    # Each one compared below.
    assert compare.deb_names(debs[1]) == sorted(debian_build.deb_names()), "the .debs built"


@pytest.mark.parametrize("name", debian_build.deb_names())
def test_deb(debs, name):
    compare.assert_same_deb(debs[1] / name, debs[2] / name)
