# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Proves the guide's section Yocto, and its Yocto SDK's path and flags,
for each series, offline, with the series' real BitBake and
OpenEmbedded-Core (with meta-oe): oe-core's yocto-check-layer passes on
the layer with meta-oe; the layer, added as its README says, gives the
recipe the guide describes, with ptest on and off, with no error or
warning; the series' own .bbappend of the guide builds the checkout's
revision (the one the guide's git rev-parse prints); the guide's
bitbake-getvar commands print the recipe's PV and PACKAGE_CLASSES; and
each series' defaults (the launch helper's path, the hardening flags,
the SDK's path and flags for qemuarm64) are as the guide says.

What the guide has the build host do runs as it says: its localedef (in a
mount namespace where /usr/lib/locale is build-firmware-check/locale,
which BitBake is given as LOCPATH, so that the machine's locales stay as
they are), its git safe.directory command as BitBake's user, its
local.conf lines for an offline build. BitBake's part runs as an
unprivileged user (fixtures/bitbake_series.py), in
build-firmware-check/yocto-SERIES, the series side by side; its logs and
what the cases read are in build-logs/yocto/SERIES/. One series' cases
are those whose ids name it (-k scarthgap).

Then the recipe's install steps, as BitBake prints them with ptest on,
run on a host build of the checkout into a staging directory there, and
the staged run-ptest."""

import hashlib
import logging
import os
import re
import shutil
from pathlib import Path
from typing import NamedTuple

import pytest

from fixtures import (bitbake_env, bitbake_series, build, checkout, command, debian_root, firmware_sources,
                      guide, installed_tests, project)

# Mounts: the recipe's install steps run where the machine's root is
# read-only.
pytestmark = pytest.mark.needs("mounts")

log = logging.getLogger("checks")


class Facts(NamedTuple):
    """What differs from series to series."""
    bitbake: str  # BitBake's release
    ptest: bool  # nodistro's DISTRO_FEATURES have ptest
    hardened: bool  # nodistro includes security_flags.inc


SERIES = {
    "scarthgap": Facts(bitbake="2.8", ptest=False, hardened=False),
    "wrynose": Facts(bitbake="2.18", ptest=True, hardened=True),
}
LAYER = bitbake_series.LAYER
# The guide's placeholder for the clone that holds the layer.
CLONE = "/path/to/view-area-report"
# Runs its arguments in a mount namespace of their own where the machine's
# locales, /usr/lib/locale, are the directory given first.
LOCALES_IN = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-euc",
              'mount --bind "$1" /usr/lib/locale; shift; exec "$@"', "locales-in"]
PTEST_PATH = "/usr/lib/view-area-report/ptest"
# A case waits for its series' BitBake, which may still run when it
# begins; then what it does itself, a host build at most.
SERIES_CASE = pytest.mark.timeout(bitbake_series.SERIES_TIMEOUT + 1200)


def ptest_on(facts, case):
    """Whether ptest is on in the recipe case: the series' defaults, which
    the flipped case turns the other way."""
    return facts.ptest != (case == "flipped")


# The case with ptest on, whose install steps run.
def install_case(facts):
    return next(case for case in bitbake_series.CASES if ptest_on(facts, case))


class Series:
    """One series: its facts, its build directory and its logs, and what
    its BitBake left there."""

    def __init__(self, name, logs):
        self.name = name
        self.facts = SERIES[name]
        self.build = firmware_sources.WORK / f"yocto-{name}"
        self.logs = logs / name
        self.steps = bitbake_series.Steps(self.logs)
        self._envs = {}

    def sources(self):
        """Its BitBake, oe-core and meta-oe."""
        return (firmware_sources.source(f"bitbake-{self.facts.bitbake}"),
                firmware_sources.source(f"openembedded-core-{self.name}"),
                firmware_sources.source(f"meta-openembedded-{self.name}") / "meta-oe")

    def env(self, name):
        """bitbake -e's output named name (a case, or sdk), once its step
        succeeded."""
        if name not in self._envs:
            self.steps.assert_ran(f"{name}-e")
            self._envs[name] = bitbake_env.BitbakeEnv(self.logs / f"{name}.env")
        return self._envs[name]


def guide_bbappend(series):
    lines = guide.yocto_bbappend(series)
    assert len(lines) > 1, f"no .bbappend for {series} in doc/device-guide.md"
    return lines


def guide_script(lines):
    """The guide's commands as a script, the clone the checkout."""
    return "".join(f"{line.replace(CLONE, str(checkout.TOP))}\n" for line in lines)


def write_inputs(series, oe, meta_oe):
    """What BitBake is given for the series, in BUILD/in/: the series'
    .bbappend and the guide's local.conf lines and commands for BitBake's
    user (bitbake_series runs them)."""
    bbappend = guide_bbappend(series.name)
    src_uri = next((line for line in bbappend if line.startswith('SRC_URI = "git://')), None)
    assert src_uri, "the guide's .bbappend has no git SRC_URI"
    url = re.match(r'SRC_URI = "git://([^;"]*);', src_uri).group(1)
    branch = re.search(r';branch=([^;"]*)', src_uri)
    assert branch, "the guide's SRC_URI names no branch"
    # The fixed revision's git mirror, where the fetcher keeps its clones:
    # the checkout's HEAD as the branch the guide's SRC_URI names.
    mirror = series.build / "downloads/git2" / re.sub(r"[/:]", ".", url)
    inputs = series.build / "in"
    for directory in (mirror, inputs):
        shutil.rmtree(directory, ignore_errors=True)
    command.run(["git", "init", "-q", "--bare", mirror])
    command.run(["git", "-C", mirror, "fetch", "-q", checkout.TOP, f"+HEAD:refs/heads/{branch.group(1)}"])
    # The README's add-layer commands, in its order, but where the
    # series' defaults lack ptest, the layer first without meta-oe (it must
    # not need it), then meta-oe as the README says for ptest.
    readme = (LAYER / "README.md").read_text().splitlines()
    paths = [line.removeprefix("bitbake-layers add-layer ")
             .replace("/path/to/view-area-report", str(checkout.TOP))
             .replace("/path/to/meta-openembedded/meta-oe", str(meta_oe))
             for line in readme if line.startswith("bitbake-layers add-layer ")]
    if not series.facts.ptest:
        paths = [path for path in paths if path != str(meta_oe)] + [path for path in paths if path == str(meta_oe)]
    inputs.mkdir(parents=True)
    (inputs / "add-layers").write_text("".join(f"{path}\n" for path in paths))
    (inputs / "local.conf").write_text("".join(f"{line}\n" for line in guide.yocto_local_conf()))
    (inputs / "host.sh").write_text(guide_script(guide.commands_after("BitBake refuses to run as root")))
    (inputs / "version.sh").write_text(guide_script(guide.commands_after("An upgrade moves the two together")))
    (inputs / "default.bbappend").write_text("# the distribution's defaults\n")
    (inputs / "flipped.bbappend").write_text(
        'DISTRO_FEATURES:remove = "ptest"\n' if series.facts.ptest else 'DISTRO_FEATURES:append = " ptest"\n')
    # The commit that the guide's command says the checkout holds.
    revision = command.output(["sh", "-ec", guide_script(
        guide.commands_after("with the repository's address and the commit"))]).strip()
    assert re.fullmatch("[0-9a-f]{40}", revision), f"the guide's git rev-parse printed {revision!r}"
    (inputs / "pinned.bbappend").write_text(
        "".join(f'SRCREV = "{revision}"\n' if line.startswith("SRCREV = ") else f"{line}\n" for line in bbappend))


@pytest.fixture(scope="module")
def work():
    """BitBake's host tools, the stage's lock held, and the en_US.UTF-8
    locale that BitBake's own check wants, made once by the guide's
    command, in the work directory (BitBake's LOCPATH) bound where it
    writes, so that the machine's locales stay as they are."""
    build.deps("--build", "--for", "yocto")
    with firmware_sources.lock("yocto"):
        locales = firmware_sources.WORK / "locale"
        if not (locales / "en_US.utf8").is_dir():
            locales.mkdir(parents=True, exist_ok=True)
            command.run([*LOCALES_IN, locales, "sh", "-ec", guide_script(
                guide.commands_after("The build host needs what the Yocto Project Reference Manual"))],
                say="making the locale en_US.UTF-8 as the guide does")
        assert (locales / "en_US.utf8/LC_CTYPE").is_file(), "the guide's localedef made no en_US.utf8"
        yield


@pytest.fixture(scope="module")
def started(request, work, stage_logs):
    """BitBake's part of every series whose cases this run has, started
    side by side (most of each is one Python thread, the signatures each
    yocto-check-layer test writes, so two fill two CPUs); ended with the
    stage if still running."""
    wanted = {item.callspec.params["series"] for item in request.session.items
              if item.module is request.module and "series" in getattr(getattr(item, "callspec", None), "params", {})}
    running = {}
    try:
        for name in SERIES:
            if name in wanted:
                series = Series(name, stage_logs)
                series.logs.mkdir()
                bitbake, oe, meta_oe = series.sources()
                write_inputs(series, oe, meta_oe)
                log.info("%s: starting BitBake's part", name)
                running[name] = (series, bitbake_series.start(series.build, series.logs, bitbake, oe, meta_oe))
        yield running
    finally:
        for _, program in running.values():
            program.stop()


@pytest.fixture(scope="module", params=SERIES)
def series(request, started):
    """A series, once its BitBake's part has ended."""
    series, program = started[request.param]
    log.info("%s: waiting for BitBake's part, its steps in %s", series.name,
             checkout.relative(program.log_file))
    program.wait()
    log.info("%s: BitBake's part ended", series.name)
    return series


class Findings:
    """What a case found wrong, each said, the case failing at the end."""

    def __init__(self):
        self.wrong = []

    def eq(self, what, actual, expected):
        if actual != expected:
            self.wrong.append(f'{what}: expected "{expected}", got "{actual}"')

    def has(self, what, value, *words):
        self.wrong += [f'{what}: expected {word} among "{value}"' for word in words if word not in value.split()]

    def lacks(self, what, value, *words):
        self.wrong += [f'{what}: expected no {word} in "{value}"' for word in words if word in value.split()]

    def check(self, holds, message):
        if not holds:
            self.wrong.append(message)

    def assert_none(self):
        if self.wrong:
            pytest.fail("\n".join(self.wrong))


# What the layer's README must say, as Yocto's layers say it: who
# maintains it and where patches go (here: the repository's README.md, to
# which it refers, which is why yocto-check-layer asks it for no address),
# each series of LAYERSERIES_COMPAT, which are the series this stage
# checks, and each layer it depends on.
def test_layer_readme():
    readme = (LAYER / "README.md").read_text()
    conf = (LAYER / "conf/layer.conf").read_text()
    found = Findings()
    found.check(re.search("maintainer", readme, re.IGNORECASE), "meta-view-area-report/README.md names no maintainer")
    found.check(re.search("patch", readme, re.IGNORECASE), "meta-view-area-report/README.md says not where patches go")
    compat = re.search(r'^LAYERSERIES_COMPAT_view-area-report = "(.*)"$', conf, re.MULTILINE)
    assert compat, "layer.conf sets no LAYERSERIES_COMPAT_view-area-report"
    found.eq("layer.conf's LAYERSERIES_COMPAT (the series checked here)", sorted(compat.group(1).split()),
             sorted(SERIES))
    for word in sorted(set(compat.group(1).split()) | set(SERIES)):
        found.check(re.search(rf"\b{word}\b", readme), f"meta-view-area-report/README.md names not the series {word}")
    needs = re.findall(r'^LAYER(?:DEPENDS|RECOMMENDS)_view-area-report = "(.*)"$', conf, re.MULTILINE)
    assert needs, "layer.conf sets no LAYERDEPENDS_view-area-report"
    for word in " ".join(needs).split():
        found.check(f"`{word}`" in readme, f"meta-view-area-report/README.md names not the layer it needs, `{word}`")
    for name in sorted(set(re.findall(r"\b[A-Z]+\.md\b", readme))):
        path = checkout.TOP / name
        found.check(path.is_file() and path.stat().st_size > 0,
                    f"meta-view-area-report/README.md refers to {name}, which the checkout's top lacks")
    found.check(re.search("patch", (checkout.TOP / "README.md").read_text(), re.IGNORECASE),
                "README.md says not where patches go")
    found.assert_none()


def layer_check_results(text):
    """yocto-check-layer's tests, each (NAME, OUTCOME), from its log."""
    results, name = [], None
    for line in text.splitlines():
        started = re.match(r"INFO: (test_[a-z_]+|setUpClass) \(", line)
        if started:
            name = started.group(1)
        elif name and line.startswith("INFO:  ... "):
            results.append((name, line.removeprefix("INFO:  ... ")))
            name = None
    return results


def layer_test_passed(outcome):
    """A test passes, or is skipped because it is not for this kind of
    layer: the BSP and distribution tests. Scarthgap marks the patches'
    test as expected to fail; a layer with no patch passes it, which
    unittest calls an unexpected success and the check counts as passing."""
    return outcome in ("ok", "unexpected success") or (
        outcome.startswith('skipped "') and f"Layer {LAYER.name} isn't " in outcome)


@SERIES_CASE
def test_yocto_check_layer(series):
    text = (series.logs / "check-layer.log").read_text()
    assert text, "yocto-check-layer wrote nothing"
    results = layer_check_results(text)
    seconds = series.steps.read().get("check-layer", {}).get("seconds")
    log.info("yocto-check-layer, %s, %s s: %s", series.name, seconds,
             ", ".join(f"{name} {outcome}" for name, outcome in results))
    assert results, "yocto-check-layer's log names no test"
    failed = [f"{name}: {outcome}" for name, outcome in results if not layer_test_passed(outcome)]
    summary = re.search(r"^INFO: ={10,}$.*?^INFO: Ran .*?$", text, re.MULTILINE | re.DOTALL)
    shown = "\n".join(summary.group(0).splitlines()[:60]) if summary else ""
    assert failed == [], f"yocto-check-layer's tests that failed:\n{shown}"
    assert f"INFO: {LAYER.name} ... PASS" in text.splitlines(), f"yocto-check-layer: no PASS\n{shown}"
    series.steps.assert_ran("check-layer")


@SERIES_CASE
def test_layers_added(series):
    series.steps.assert_ran("add-layer")


# The guide's command for BitBake's user: git trusts the layer's clone.
@SERIES_CASE
def test_guide_safe_directory(series):
    series.steps.assert_ran("host")
    trusted = command.output(["git", "config", "--file", series.build / "home/.gitconfig", "--get-all",
                              "safe.directory"]).split()
    assert trusted == [str(checkout.TOP)], "the directories git trusts for BitBake's user"


# The guide's commands that print which version a build takes and the
# classes whose first says the image's package manager.
@SERIES_CASE
def test_guide_version(series):
    series.steps.assert_ran("version")
    classes = series.env("default")["PACKAGE_CLASSES"]
    printed = (series.logs / "version.out").read_text().splitlines()
    assert printed == [project.version(), classes], "what the guide's bitbake-getvar printed"
    assert classes.split()[0] in ("package_rpm", "package_ipk", "package_deb"), "PACKAGE_CLASSES"


def assert_quiet(*logs):
    """No "WARNING: " or "ERROR: " line in BitBake's logs."""
    said = [f"{log.name}: {line}" for log in logs for line in log.read_text().splitlines()
            if line.startswith(("WARNING: ", "ERROR: "))]
    assert said == [], "BitBake's messages"


# The recipe's variables in each case, PTEST_ENABLED as ptest_on says.
@SERIES_CASE
@pytest.mark.parametrize("case", bitbake_series.CASES)
def test_recipe(series, case):
    env = series.env(case)
    last = "unpack" if case == "pinned" else "g"
    series.steps.assert_ran(f"{case}-{last}")
    assert_quiet(series.logs / f"{case}-e.log", series.logs / f"{case}-{last}.log")
    ptest = ptest_on(series.facts, case)
    licence_md5 = hashlib.md5((checkout.TOP / "LICENSE").read_bytes()).hexdigest()
    found = Findings()
    found.eq("PTEST_ENABLED", env["PTEST_ENABLED"], "1" if ptest else "0")
    found.eq("LICENSE (the sources' licence)", env["LICENSE"], project.licence())
    found.eq("LIC_FILES_CHKSUM (LICENSE's md5)", env["LIC_FILES_CHKSUM"], f"file://LICENSE;md5={licence_md5}")
    found.eq("PV (project()'s version)", env["PV"], project.version())
    depends, oecmake = env["DEPENDS"], env["EXTRA_OECMAKE"]
    found.has("DEPENDS", depends, "glib-2.0", "cmake-native")
    found.has("EXTRA_OECMAKE", oecmake, "-DCMAKE_BUILD_TYPE=Release")
    found.lacks("EXTRA_OECMAKE", oecmake, "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON")
    found.has("RDEPENDS:view-area-report-ptest", env["RDEPENDS:view-area-report-ptest"], "dbus")
    found.has("RRECOMMENDS:view-area-report-ptest", env["RRECOMMENDS:view-area-report-ptest"], "glib-2.0-utils")
    if ptest:
        found.has("DEPENDS", depends, "googletest")
        found.has("EXTRA_OECMAKE", oecmake, "-DBUILD_TESTING=ON", f"-DVIEW_AREA_PTEST_DIR={env['PTEST_PATH']}")
        found.eq("PTEST_PATH", env["PTEST_PATH"], PTEST_PATH)
    else:
        found.lacks("DEPENDS", depends, "googletest")
        found.lacks("EXTRA_OECMAKE", oecmake, "-DBUILD_TESTING=ON")
        found.check("VIEW_AREA_PTEST_DIR" not in oecmake, f"EXTRA_OECMAKE names the ptest directory: {oecmake}")
    if case == "pinned":
        # The guide's .bbappend builds the checkout's revision, fetched.
        source = Path(env["S"])
        found.eq("EXTERNALSRC", env["EXTERNALSRC"], "")
        revision = command.run(["git", "-C", source, "rev-parse", "HEAD"], status=None).stdout.strip()
        found.eq("the revision in S after do_unpack", revision,
                 command.output(["git", "rev-parse", "HEAD"], cwd=checkout.TOP).strip())
        found.check((source / "CMakeLists.txt").is_file(), f"no CMakeLists.txt in {source}")
    else:
        built = (series.logs / f"{case}.pn-buildlist").read_text().splitlines()
        found.check("glib-2.0" in built, "bitbake -g builds no glib-2.0")
        found.check(("googletest" in built) == ptest,
                    "bitbake -g builds no googletest" if ptest else "bitbake -g builds googletest without ptest")
    found.assert_none()


# What the guide says of each series' defaults: the launch helper's path;
# where the hardening is (the SDK's $CXX and LDFLAGS, not CXXFLAGS), and
# that scarthgap's nodistro has none; the recipe's Release adds -DNDEBUG
# alone.
@SERIES_CASE
def test_guide_defaults(series):
    env = series.env("default")
    oe = series.sources()[1]
    found = Findings()
    found.eq("libexecdir", env["libexecdir"], "/usr/libexec")
    recipes = sorted((oe / "meta/recipes-core/dbus").glob("dbus_*.bb"))
    found.check(recipes and all("{libexecdir}/dbus-daemon-launch-helper" in path.read_text() for path in recipes),
                "dbus's launch helper is not ${libexecdir}/dbus-daemon-launch-helper")
    found.lacks("TARGET_CXXFLAGS", env["TARGET_CXXFLAGS"], "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2")
    hardening = found.has if series.facts.hardened else found.lacks
    hardening("TARGET_CC_ARCH", env["TARGET_CC_ARCH"], "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2")
    hardening("TARGET_LDFLAGS", env["TARGET_LDFLAGS"], "-Wl,-z,relro,-z,now")
    found.eq("OECMAKE_CXX_FLAGS_RELEASE", env["OECMAKE_CXX_FLAGS_RELEASE"], "-DNDEBUG")
    found.assert_none()


# The guide's Yocto SDK for qemuarm64: the script it sources, where
# nodistro's SDK installs it; PIE left to the compiler where
# security_flags.inc is included, none at all where not; the CPU's branch
# protection on both.
@SERIES_CASE
def test_guide_sdk(series):
    env = series.env("sdk")
    found = Findings()
    found.eq("the SDK's environment script (SDKPATHINSTALL, REAL_MULTIMACH_TARGET_SYS)",
             f"{env['SDKPATHINSTALL']}/environment-setup-{env['REAL_MULTIMACH_TARGET_SYS']}", guide.yocto_sdk_script())
    cc_arch, ldflags = env["TARGET_CC_ARCH"], env["TARGET_LDFLAGS"]
    found.has("qemuarm64's TARGET_CC_ARCH", cc_arch, "-mbranch-protection=standard")
    found.lacks("qemuarm64's TARGET_CC_ARCH", cc_arch, "-fPIE", "-pie")
    hardening = found.has if series.facts.hardened else found.lacks
    if series.facts.hardened:
        found.eq("GCCPIE", env["GCCPIE"], "--enable-default-pie")
        found.check("SECURITY_PIE_CFLAGS" in env.values, "no SECURITY_PIE_CFLAGS: security_flags.inc not included")
        found.eq("SECURITY_PIE_CFLAGS", env.values.get("SECURITY_PIE_CFLAGS"), "")
    else:
        # Not set at all, there.
        found.eq("GCCPIE", env.values.get("GCCPIE", ""), "")
    hardening("qemuarm64's TARGET_CC_ARCH", cc_arch, "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2")
    hardening("qemuarm64's TARGET_LDFLAGS", ldflags, "-Wl,-z,relro,-z,now")
    found.assert_none()


# ---- The recipe's install steps, run with ptest on (the case that has it
# on this series), outside BitBake: its do_configure's CMake options on a
# host build of the checkout (the host's compiler in place of BitBake's
# toolchain file), then each task do_package follows as BitBake prints it,
# with D, B and WORKDIR, which lie in BitBake's work directory, rewritten
# to a staging directory, that host build and a directory of their own.
# What each task stages is what the packages would hold.

def ptest_programs():
    """The programs run-ptest runs, as it lists them."""
    found = re.search(r"^for program in (.*); do$", (checkout.TOP / "tests/run-ptest.in").read_text(), re.MULTILINE)
    assert found, "tests/run-ptest.in lists no programs (for program in ...; do)"
    return found.group(1).split()


def ptest_package_files():
    """What the ptest package must hold under PTEST_PATH: run-ptest, the
    programs it runs, the stand-in, what the tests read (the fixtures, the
    man page) and the stand-in's replies and bus configuration."""
    top = checkout.TOP
    return sorted(["run-ptest", "view-area-stand-in", "man/view-area-report.1", *ptest_programs(),
                   *(str(path.relative_to(top)) for path in (top / "tests/fixtures").rglob("*") if path.is_file()),
                   *(str(path.relative_to(top)) for path in (top / "stand-in").rglob("*")
                     if path.is_file() and path.suffix in (".gvariant", ".conf"))])


def files_under(directory, pruned=None):
    """directory's files and links, relative to it, less those under
    directory/pruned; none when there is no directory."""
    directory = Path(directory)
    found = []
    for top, dirs, files in os.walk(directory):
        if pruned and Path(top) == directory / Path(pruned).parent:
            dirs[:] = [name for name in dirs if name != Path(pruned).name]
        found += [os.path.relpath(os.path.join(top, name), directory)
                  for name in files + [name for name in dirs if os.path.islink(os.path.join(top, name))]]
    return sorted(found)


def host_build(env, build, logs):
    """Builds the checkout in build with the -D options of env's
    do_configure but its toolchain file, EXTRA_OECMAKE's among them."""
    workdir = env["WORKDIR"]
    options = [word for function in env.functions_called("do_configure")
               for word in re.findall(r"-D[A-Za-z0-9_]+(?::[A-Z]+)?=[^ ']*", env.function(function))
               if f"={workdir}/" not in word]
    missing = [word for word in env.words("EXTRA_OECMAKE") if word not in options]
    assert missing == [], "do_configure passes not these words of EXTRA_OECMAKE"
    build.mkdir(parents=True, exist_ok=True)
    command.run(["cmake", "--fresh", "-S", env["S"], "-B", build, "-G", env["OECMAKE_GENERATOR"], *options],
                log_file=logs / "host-configure.log", say="configuring the host build with do_configure's options")
    command.run(["cmake", "--build", build, f"-j{len(os.sched_getaffinity(0))}"], timeout=1800,
                log_file=logs / "host-build.log", say="the host build")


class Staged(NamedTuple):
    image: Path  # D
    tasks: list  # the tasks run, in order
    plain: str  # what is wrong with what do_install staged, or None
    outside: dict  # each task's files outside PTEST_PATH after it


@pytest.fixture(scope="module")
def staged(series):
    """The install tasks of the case with ptest on, run in turn."""
    env = series.env(install_case(series.facts))
    assert env["PTEST_ENABLED"] == "1", f"{install_case(series.facts)}'s PTEST_ENABLED"
    assert env["S"] == str(checkout.TOP), "S (the checkout, by externalsrc)"
    stage, build = series.build / "install", series.build / "install-host-build"
    shutil.rmtree(stage, ignore_errors=True)
    image = stage / "image"
    image.mkdir(parents=True)
    (stage / "work").mkdir()
    host_build(env, build, series.logs)
    tasks = env.install_tasks()
    rewrites = {env["D"]: str(image), env["B"]: str(build), env["WORKDIR"]: str(stage / "work")}
    plain, outside = None, {}
    for task in tasks:
        script = stage / f"{task}.sh"
        script.write_text(env.task_script(task, rewrites))
        shutil.copyfile(script, series.logs / script.name)
        bitbake_env.run_task(script, [stage, build], series.logs / f"{task}.log")
        if task == "do_install":
            plain = project.plain_install_differs(image)
        outside[task] = files_under(image, PTEST_PATH.lstrip("/"))
    return Staged(image, tasks, plain, outside)


@SERIES_CASE
def test_install_steps_with_ptest(staged):
    found = Findings()
    found.has("the tasks do_package follows", " ".join(staged.tasks), "do_install", "do_install_ptest_base")
    # What do_install stages is the main package, and no task after it
    # changes that.
    found.eq("do_install's staging", staged.plain, None)
    if "do_install" in staged.tasks:
        main = staged.outside["do_install"]
        for task in staged.tasks[staged.tasks.index("do_install") + 1:]:
            found.eq(f"the files outside {PTEST_PATH} after {task}", " ".join(staged.outside[task]), " ".join(main))
    wanted, held = ptest_package_files(), files_under(staged.image / PTEST_PATH.lstrip("/"))
    lacks, extra = [f for f in wanted if f not in held], [f for f in held if f not in wanted]
    found.check(not lacks, f"the ptest package would lack, in {PTEST_PATH}: {' '.join(lacks)}")
    found.check(not extra, f"the ptest package would hold, in {PTEST_PATH}, what it must not: {' '.join(extra)}")
    for name in ["run-ptest", "view-area-stand-in", *ptest_programs()]:
        path = staged.image / PTEST_PATH.lstrip("/") / name
        found.check(not path.is_file() or os.access(path, os.X_OK),
                    f"the ptest package's {PTEST_PATH}/{name} is not executable")
    found.assert_none()


# The staged run-ptest, which tests the program staged under the same
# prefix: every case it runs passes (or skips, saying why), and each
# program it runs has cases that pass.
@SERIES_CASE
def test_staged_run_ptest(series, staged):
    run_ptest = staged.image / PTEST_PATH.lstrip("/") / "run-ptest"
    assert os.access(run_ptest, os.X_OK), f"no run-ptest staged in {run_ptest.parent} (the install steps)"
    done = command.run([run_ptest], env=debian_root.CLEAN_ENV, status=None, timeout=900,
                       say="the staged run-ptest")
    (series.logs / "run-ptest.log").write_text(done.stdout)
    installed_tests.err_of(series.logs / "run-ptest.log").write_text(done.stderr)
    summary = installed_tests.result(series.logs / "run-ptest.log", done.returncode)
    lines = done.stdout.splitlines()
    unpassed = [program for program in ptest_programs()
                if not any(line.startswith(f"PASS: {program}/") for line in lines)]
    assert unpassed == [], "run-ptest passed no case of these"
    not_found = [line for line in done.stderr.splitlines() if "run-ptest: no program at" in line]
    assert not_found == [], "run-ptest found not the staged program"
    log.info("the staged run-ptest: %s", summary)
