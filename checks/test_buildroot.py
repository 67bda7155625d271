# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Checks the Buildroot tree with each real Buildroot release, offline:
Buildroot's own linter (utils/check-package) on the tree, the package
kept with a C++ toolchain and dropped, with its comment, without each
thing it needs, its show-info, extract and legal-info, and the guide's
statements of Buildroot's defaults (qemu_aarch64_virt_defconfig's
fortify level 1 with the other hardening on, and no C++).

The section Buildroot of doc/device-guide.md is run as written, but for
the builds of the image, which fetch every package's sources
(guide.NOT_RUN): its commands load the tree's configuration, which after
olddefconfig still has the package, C++, fortify level 3, the system bus
and the guide's defconfig lines; list-defconfigs, with the output
directory alone, lists it under the tree's name; legal-info archives the
package's sources and licence and writes its version into manifest.csv;
show-version, the clone's checkout moved to a new version, prints that
version; the removal unsets the package and drops its build directory.

The configuration with C++ takes its package from a clone as the
documented builds leave it (fixtures/built_clone.py): its copy and
legal-info are the project's files, none of the builds' products. Works in
build-firmware-check/buildroot-RELEASE-*; one release's cases are those
whose ids name it (-k 2026.02.3). The package sets no install command of
its own (no *_INSTALL_*_CMDS, *_INSTALL_*_OPTS, install hook or CMake
install option): Buildroot's CMake infrastructure installs, with cmake
--install as checks/test_install.py runs it; this stage checks that it
still sets none."""

import difflib
import hashlib
import json
import os
import re
import shlex
import shutil

import pytest

from fixtures import build, built_clone, checkout, command, firmware_sources, guide, project

RELEASES = ("2025.02.16", "2026.02.3")
EXTERNAL = checkout.TOP / "br2-external"
PACKAGE = EXTERNAL / "package" / "view-area-report"
# Loading a configuration builds Buildroot's kconfig at most; no step
# takes a tenth of this on two busy cores.
MAKE_TIMEOUT = 600

# A toolchain with all the package needs; the table below takes each need
# away in turn.
EXTERNAL_TOOLCHAIN = ("BR2_aarch64=y", "BR2_TOOLCHAIN_EXTERNAL=y", "BR2_TOOLCHAIN_EXTERNAL_CUSTOM=y",
                      'BR2_TOOLCHAIN_EXTERNAL_PATH="/opt/toolchain"', "BR2_TOOLCHAIN_EXTERNAL_HEADERS_5_10=y",
                      "BR2_TOOLCHAIN_EXTERNAL_CUSTOM_UCLIBC=y", "BR2_TOOLCHAIN_EXTERNAL_WCHAR=y",
                      "BR2_TOOLCHAIN_EXTERNAL_HAS_THREADS=y", "BR2_TOOLCHAIN_EXTERNAL_CXX=y")


def _toolchain_without(option):
    """EXTERNAL_TOOLCHAIN with gcc 12, option not set."""
    return [line for line in EXTERNAL_TOOLCHAIN if not line.startswith(f"{option}=")] + [
        "BR2_TOOLCHAIN_EXTERNAL_GCC_12=y", f"# {option} is not set"]


WITHOUT = {
    "c++": ["BR2_aarch64=y"],
    "wchar": _toolchain_without("BR2_TOOLCHAIN_EXTERNAL_WCHAR"),
    "threads": _toolchain_without("BR2_TOOLCHAIN_EXTERNAL_HAS_THREADS"),
    "gcc-7": [*EXTERNAL_TOOLCHAIN, "BR2_TOOLCHAIN_EXTERNAL_GCC_6=y"],
}


class Buildroot:
    """One release of Buildroot: its directory, and where the stage keeps
    its outputs and logs of that release."""

    def __init__(self, release, directory, logs):
        self.release = release
        self.directory = directory
        self.logs = logs

    def output(self, name, fresh=False):
        """build-firmware-check/buildroot-RELEASE-name, emptied if fresh."""
        out = firmware_sources.WORK / f"buildroot-{self.release}-{name}"
        if fresh and out.exists():
            shutil.rmtree(out)
        out.mkdir(parents=True, exist_ok=True)
        return out

    def make(self, log, *arguments, **options):
        """make in Buildroot's directory, its output in the log named log
        (None: its standard output and error apart, as run returns them)."""
        return command.run(["make", "-C", self.directory, *arguments], timeout=MAKE_TIMEOUT,
                           log_file=self.logs / f"{log}.log" if log else None, **options)

    def package_make(self, out, target, *arguments, log=True):
        """make target, one of the package's, in out, with Buildroot's
        checks of dependencies."""
        return self.make(target if log else None, "-s", "--no-print-directory", f"O={out}",
                         "BR_FORCE_CHECK_DEPENDENCIES=YES", *arguments, target, say=f"{self.release}: make {target}")

    def config(self, out, name, lines, external=EXTERNAL):
        """The tree's README's command with defconfig, in out, on a
        defconfig of lines, with the tree external; out's .config, and
        the command's log."""
        defconfig = out / f"{name}_defconfig"
        defconfig.write_text("".join(f"{line}\n" for line in lines))
        done = self.make(f"{name}-defconfig", f"O={out}", f"BR2_EXTERNAL={external}", f"BR2_DEFCONFIG={defconfig}",
                         "defconfig", say=f"{self.release}: the package's configuration {name}")
        return (out / ".config").read_text().splitlines(), done.stdout

    def guide_make(self, target, out):
        """The guide's make command that ends in target, as written, from
        Buildroot's directory, with out for its output directory."""
        commands = guide.buildroot_make(target)
        assert len(commands) == 1, f"doc/device-guide.md has {len(commands)} make commands for {target}, not one"
        return self.guide_run(commands[0], out, f"guide-{target}")

    def guide_run(self, line, out, log):
        """A command of the guide as written, from Buildroot's directory,
        with out for its output directory; a comment after it is no
        command."""
        line = line.replace("/path/to/output", str(out)).replace("/path/to/view-area-report", str(checkout.TOP))
        return command.run(shlex.split(line, comments=True), cwd=self.directory, timeout=MAKE_TIMEOUT,
                           log_file=self.logs / f"{log}.log", say=f"{self.release}: the guide's {line}")


@pytest.fixture(scope="module")
def work():
    """Buildroot's host tools and check-package's Python modules, and the
    stage's lock held."""
    build.deps("--build", "--for", "buildroot")
    with firmware_sources.lock("buildroot"):
        yield


@pytest.fixture(scope="module")
def clone(work, tmp_path_factory, stage_logs):
    """The checkout's clone with the documented builds' products."""
    return built_clone.make(tmp_path_factory.mktemp("clone"), stage_logs)


@pytest.fixture(scope="module", params=RELEASES)
def buildroot(request, work, stage_logs):
    release = request.param
    logs = stage_logs / release
    logs.mkdir()
    return Buildroot(release, firmware_sources.source(f"buildroot-{release}"), logs)


@pytest.fixture(scope="module")
def configs(buildroot):
    """The output directory the configurations that build nothing share,
    which builds Buildroot's kconfig once."""
    return buildroot.output("configs", fresh=True)


@pytest.fixture(scope="module")
def with_cxx(buildroot, clone):
    """A configuration with Buildroot's C++ toolchain, the package and
    the guide's lines, the tree the built clone's: its output directory,
    .config and log."""
    out = buildroot.output("c++", fresh=True)
    lines = ["BR2_aarch64=y", "BR2_TOOLCHAIN_BUILDROOT_CXX=y", "BR2_PACKAGE_VIEW_AREA_REPORT=y",
             *guide.buildroot_lines()]
    return (out, *buildroot.config(out, "c++", lines, external=clone / "br2-external"))


@pytest.fixture(scope="module")
def tree(buildroot):
    """The tree's configuration loaded with the guide's command: its
    output directory, and the command's log."""
    out = buildroot.output("tree", fresh=True)
    return out, buildroot.guide_make(tree_defconfig(), out).stdout


def tree_defconfig():
    """The name of the tree's one configuration."""
    names = [path.name for path in (EXTERNAL / "configs").glob("*_defconfig")]
    assert len(names) == 1, f"br2-external/configs has {names}, not one defconfig"
    return names[0]


def assert_no_unmet(log):
    """kconfig warned of no unmet dependency."""
    assert "WARNING: unmet direct dependencies" not in log, f"kconfig's unmet dependencies:\n{log}"


def missing(lines, config):
    """Those of lines (each once) that config lacks."""
    return [line for line in dict.fromkeys(lines) if line not in config]


def assert_legal_info(out, log):
    """What legal-info left in out: the sources archived, the project's
    files and none of the builds' products, LICENSE, no warning."""
    archives = sorted(out.glob("legal-info/sources/view-area-report-*/*.tar.gz"))
    assert len(archives) == 1, f"legal-info archived {[a.name for a in archives]}, not the one archive of the sources"
    built_clone.assert_archive(f"legal-info's {archives[0].name}", archives[0], f"view-area-report-{project.version()}")
    copy = out / f"legal-info/licenses/view-area-report-{project.version()}/LICENSE"
    assert copy.is_file() and copy.read_bytes() == (checkout.TOP / "LICENSE").read_bytes(), \
        "legal-info has no copy of LICENSE"
    warnings = [line for line in log.splitlines() if "WARNING" in line]
    assert warnings == [], "legal-info warns"
    # The version the guide has the reader read there.
    rows = [row for row in (out / "legal-info/manifest.csv").read_text().splitlines()
            if row.startswith('"view-area-report",')]
    assert [row.split(",")[1] for row in rows] == [f'"{project.version()}"'], \
        "legal-info's manifest.csv has not the package's version in its one row"


# An install command of the package's own would have to run here, as
# checks/test_yocto.py runs the recipe's.
def test_the_packages_install_commands():
    mk = PACKAGE / "view-area-report.mk"
    setting = re.compile(r"(define +)?VIEW_AREA_REPORT_((PRE|POST)_)?INSTALL|VIEW_AREA_REPORT_CONF_OPTS.*INSTALL")
    found = [line for line in mk.read_text().splitlines() if setting.match(line)]
    assert found == [], f"{checkout.relative(mk)} sets an install command of its own, which no stage runs"


def test_hash_has_licence_sha256():
    sha256 = hashlib.sha256((checkout.TOP / "LICENSE").read_bytes()).hexdigest()
    hashes = (PACKAGE / "view-area-report.hash").read_text().splitlines()
    assert f"sha256  {sha256}  LICENSE" in hashes, f"view-area-report.hash lacks LICENSE's sha256 {sha256}"


# The tree's files, by Buildroot's own linter.
def test_check_package(buildroot):
    files = [EXTERNAL / "Config.in", *EXTERNAL.glob("external.*"), *(EXTERNAL / "configs").iterdir(),
             *PACKAGE.iterdir()]
    done = command.run(["/usr/bin/python3", "utils/check-package", "-b", *sorted(files)], cwd=buildroot.directory,
                       timeout=MAKE_TIMEOUT, log_file=buildroot.logs / "check-package.log",
                       say=f"{buildroot.release}: utils/check-package")
    findings = [line for line in done.stdout.splitlines()
                if not re.fullmatch(r"[0-9]* lines processed|0 warnings generated", line)]
    assert findings == [], "utils/check-package's findings"


# The guide's statements of Buildroot's defaults: FORTIFY_SOURCE 1 in
# qemu_aarch64_virt_defconfig, with the other hardening on, and no C++;
# dbus's launch helper.
def test_guide_defaults(buildroot, configs):
    buildroot.make("qemu_aarch64_virt_defconfig", "-s", f"O={configs}", "qemu_aarch64_virt_defconfig",
                   say=f"{buildroot.release}: qemu_aarch64_virt_defconfig")
    config = (configs / ".config").read_text().splitlines()
    hardening = ["BR2_FORTIFY_SOURCE_1=y", "BR2_SSP_STRONG=y", "BR2_RELRO_FULL=y", "BR2_PIC_PIE=y"]
    assert missing(hardening, config) == [], "qemu_aarch64_virt_defconfig lacks these"
    assert "# BR2_TOOLCHAIN_BUILDROOT_CXX is not set" in config, "qemu_aarch64_virt_defconfig has C++ already"
    dbus = (buildroot.directory / "package/dbus/dbus.mk").read_text()
    assert re.search(r"^\s*/usr/libexec/dbus-daemon-launch-helper ", dbus, re.MULTILINE), \
        "dbus's launch helper is not /usr/libexec/dbus-daemon-launch-helper"


# With a C++ toolchain the package stays, with libglib2, and so do the
# guide's lines; its checks of dependencies hold.
def test_with_cxx(with_cxx):
    _, config, log = with_cxx
    assert missing(guide.buildroot_lines(), config) == [], "the guide's lines dropped by olddefconfig"
    assert_no_unmet(log)
    assert missing(["BR2_PACKAGE_VIEW_AREA_REPORT=y", "BR2_PACKAGE_LIBGLIB2=y"], config) == [], \
        "dropped by olddefconfig"


def test_with_cxx_show_info(buildroot, with_cxx, clone):
    out = with_cxx[0]
    # Its standard output alone is JSON.
    done = buildroot.package_make(out, "view-area-report-show-info", log=False)
    (buildroot.logs / "show-info.json").write_text(done.stdout)
    (buildroot.logs / "show-info.log").write_text(done.stderr)
    info = json.loads(done.stdout)["view-area-report"]
    assert {key: info.get(key) for key in ("version", "licenses", "license_files")} == {
        "version": project.version(), "licenses": project.licence(), "license_files": ["LICENSE"]}
    sites = [uri.removeprefix("local+") for download in info["downloads"] for uri in download["uris"]
             if uri.startswith("local+")]
    assert [os.path.realpath(site) for site in sites] == [str(clone.resolve())], "its local site"
    assert {"host-pkgconf", "libglib2"} <= set(info.get("dependencies", [])), "its dependencies"


def _copied(directory):
    """The files and links under directory, less Buildroot's own, and its
    directories, as paths relative to it."""
    found, directories = [], []
    for top, dirs, files in os.walk(directory):
        links = [name for name in dirs if os.path.islink(os.path.join(top, name))]
        for name in files + links:
            if not name.startswith((".stamp_", ".files-list", ".br_")):
                found.append(os.path.relpath(os.path.join(top, name), directory))
        directories += [os.path.relpath(os.path.join(top, name), directory) for name in dirs if name not in links]
    return found, directories


# Extracted offline, the copy holds the project's files (and links, such
# as LICENSES/MIT.txt) and nothing of the builds' products.
def test_with_cxx_extract(buildroot, with_cxx):
    out = with_cxx[0]
    buildroot.package_make(out, "view-area-report-extract")
    builds = sorted(out.glob("build/view-area-report-*/"))
    assert builds == [out / f"build/view-area-report-{project.version()}"], "the extracted copy's directory"
    built_clone.assert_project_files("the extracted copy", *_copied(builds[0]))


# The machine's tar rather than host-tar, which would be downloaded.
def test_with_cxx_legal_info(buildroot, with_cxx):
    out = with_cxx[0]
    done = buildroot.package_make(out, "view-area-report-legal-info", "TAR=tar", "BR2_TAR_HOST_DEPENDENCY=")
    assert_legal_info(out, done.stdout)


@pytest.mark.parametrize("need", WITHOUT)
def test_without_each_need(buildroot, configs, need):
    config, log = buildroot.config(configs, f"no-{need}", [*WITHOUT[need], "BR2_PACKAGE_VIEW_AREA_REPORT=y"])
    assert "BR2_PACKAGE_VIEW_AREA_REPORT=y" not in config, f"without {need}: BR2_PACKAGE_VIEW_AREA_REPORT stays"
    comment = re.search(r'^comment "(view-area-report needs [^"]*)"', (PACKAGE / "Config.in").read_text(),
                        re.MULTILINE)
    assert comment, "the package's Config.in has no comment of what it needs"
    assert f"# {comment.group(1)}" in config, f'without {need}: no comment "{comment.group(1)}"'
    assert_no_unmet(log)


# The tree's configuration: loaded and listed with the guide's commands,
# and after olddefconfig still the package, C++, fortify level 3, the system
# bus and the guide's lines; in the form savedefconfig writes.
def test_tree_defconfig(buildroot, tree):
    out, log = tree
    defconfig = tree_defconfig()
    listed = buildroot.guide_make("list-defconfigs", out).stdout
    ours = re.search(r'^External configs in "view-area-report":$(.*?)(^$|\Z)', listed, re.MULTILINE | re.DOTALL)
    assert ours and re.search(rf"^  {re.escape(defconfig)} ", ours.group(1), re.MULTILINE), \
        f"make list-defconfigs lists no {defconfig} among the tree's"
    buildroot.make("olddefconfig", "-s", f"O={out}", "olddefconfig", say=f"{buildroot.release}: make olddefconfig")
    assert_no_unmet(log)
    config = (out / ".config").read_text().splitlines()
    wanted = ["BR2_PACKAGE_VIEW_AREA_REPORT=y", "BR2_TOOLCHAIN_BUILDROOT_CXX=y", "BR2_INSTALL_LIBSTDCPP=y",
              "BR2_FORTIFY_SOURCE_3=y", "BR2_PACKAGE_DBUS=y", *guide.buildroot_lines()]
    assert missing(wanted, config) == [], f"{defconfig} after olddefconfig lacks these"
    saved = out / "saved_defconfig"
    buildroot.make("savedefconfig", "-s", f"O={out}", f"BR2_DEFCONFIG={saved}", "savedefconfig")
    ours = (EXTERNAL / "configs" / defconfig).read_text().splitlines()
    differences = list(difflib.unified_diff(ours, saved.read_text().splitlines(), f"configs/{defconfig}",
                                            "savedefconfig's", lineterm=""))
    assert differences == [], f"{defconfig} is not what savedefconfig writes"


# The guide's legal-info command as written, on the tree's configuration.
def test_guide_legal_info(buildroot, tree):
    out = tree[0]
    assert_legal_info(out, buildroot.guide_make("view-area-report-legal-info", out).stdout)


# The guide's removal as written, on the tree's configuration, a build
# directory of the package's made as a build leaves it: the option unset
# and the build directory gone. The configuration is put back.
def test_guide_removal(buildroot, tree):
    out = tree[0]
    (out / f"build/view-area-report-{project.version()}").mkdir(parents=True, exist_ok=True)
    config = out / ".config"
    kept = config.read_bytes()
    try:
        for number, line in enumerate(guide.commands_after("To remove the program from the image, unset its option")):
            buildroot.guide_run(line, out, f"guide-removal-{number}")
        state = [line for line in config.read_text().splitlines() if "BR2_PACKAGE_VIEW_AREA_REPORT" in line]
        assert state == ["# BR2_PACKAGE_VIEW_AREA_REPORT is not set"], "the guide's removal leaves the package set"
        builds = sorted(path.name for path in out.glob("build/view-area-report-*"))
        assert builds == [], "the guide's removal leaves the package's build directory"
    finally:
        config.write_bytes(kept)


def _next_version(version):
    """version with its last number one more: what a new release states."""
    *head, last = version.split(".")
    return ".".join([*head, str(int(last) + 1)])


# The guide's show-version as written, the clone's checkout moved to a
# new release: it prints the version the checkout states now. The clone
# is put back.
def test_guide_show_version(buildroot, with_cxx, clone):
    out = with_cxx[0]
    lists = clone / "CMakeLists.txt"
    kept = lists.read_text()
    new = _next_version(project.version())
    moved = re.sub(r"^(project\([^)]*VERSION\s+)[0-9.]+", rf"\g<1>{new}", kept, count=1, flags=re.MULTILINE)
    assert moved != kept, "no VERSION in the clone's project()"
    lists.write_text(moved)
    try:
        commands = guide.commands_after("To see the version that Buildroot")
        printed = [buildroot.guide_run(line, out, f"guide-show-version-{number}").stdout
                   for number, line in enumerate(commands)]
        assert printed == [f"{new}\n"], f"the guide's {commands} after the checkout moved to {new}"
    finally:
        lists.write_text(kept)
