# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Static checks: that .ci/run runs scripts/test first and every stage of
checks/ once, and that checks/ holds no shell script nor program; every
shell file through shellcheck, the checks' Python through flake8;
clang-tidy with the checks in .clang-tidy over every source file of the
build (program, stand-in, tests, fuzz targets, benchmark), and cppcheck
over the same directories; reuse lint over every file; and that
scripts/deps waits for a lock that another apt holds as long as apt waits
for dpkg's, in an apt of its own. Any finding fails. Installs what it
needs first."""

import ast
import fcntl
import json
import logging
import os
import re
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from fixtures import build, checkout, command, guide

log = logging.getLogger("checks")

CI = checkout.TOP / ".ci" / "run"
CHECKS = checkout.TOP / "checks"
# A shell script's first line; other shell files say so in a shellcheck directive.
SHEBANG = re.compile(r"#!.*[/ ](ba|da)?sh( |$)")
DIRECTIVE = re.compile(r"^# shellcheck shell=", re.MULTILINE)
# What scripts/deps is asked to install in an apt of its own: nothing has it.
ABSENT = "view-area-report-absent"


@pytest.fixture(scope="module", autouse=True)
def tools():
    # clang, clang-tidy and libclang-rt-dev come from one Debian source package
    # (its default LLVM), so compiler, sanitizer runtime and checker agree.
    build.deps("--build", "--for", "lint")


def stages_of_checks():
    """The stages of checks/: its pytest modules."""
    return sorted(checkout.relative(path) for path in CHECKS.glob("test_*.py"))


def ci_stages():
    """What .ci/run runs as stages, each by its first word: the program,
    or the module that it gives to pytest."""
    return re.findall(r"^ *stage (?:pytest )?(\S+)", CI.read_text(), re.MULTILINE)


def test_ci_runs_scripts_test_first():
    # The README's test command, without options, before any other stage.
    first = next((line for line in CI.read_text().splitlines() if line.lstrip(" ").startswith("stage ")), "")
    assert re.sub(r" *#.*", "", first).lstrip(" ") == "stage scripts/test", ".ci/run's first stage"


@pytest.mark.parametrize("stage", stages_of_checks())
def test_every_stage_in_ci_once(stage):
    assert ci_stages().count(stage) == 1, f"how often .ci/run has {stage} as a stage"


def guide_starts():
    """What the checks fetch of the guide: the start of every call of
    commands_after with a literal in checks/, and the blocks that no stage
    can run."""
    starts = set(guide.NOT_RUN)
    for path in CHECKS.rglob("*.py"):
        for node in ast.walk(ast.parse(path.read_text(), str(path))):
            if isinstance(node, ast.Call) and getattr(node.func, "attr", getattr(node.func, "id", None)) \
                    == "commands_after" and node.args and isinstance(node.args[0], ast.Constant):
                starts.add(node.args[0].value)
    return starts


@pytest.mark.parametrize("begin, lines", guide.sh_blocks(), ids=[lines[0] for _, lines in guide.sh_blocks()])
def test_every_guide_command_is_run(begin, lines):
    # Every sh block of the guide is fetched by a stage, which runs it as
    # written, or says in guide.NOT_RUN why none can.
    fetched = [start for start in guide_starts() if guide.find_block(start) == begin]
    assert fetched, f"doc/device-guide.md:{begin}: no stage runs the block that starts {lines[0]!r}"


def test_every_guide_block_fetched_is_there():
    # A stage that fetches a block the guide lost would fail only when it
    # runs: say so here, naming what it looks for.
    assert sorted(start for start in guide_starts() if guide.find_block(start) is None) == [], \
        "the checks fetch blocks after these, which doc/device-guide.md lacks"


def test_flake8():
    # The checks' Python, by Debian's flake8 (its settings in .flake8).
    command.run(["/usr/bin/python3", "-m", "flake8", "checks"])


def test_checks_hold_no_shell_script_nor_program():
    # The checks are Python on pytest, run by python3: no file of checks/
    # is a shell script (by its first line or a shellcheck directive) or
    # executable.
    found = []
    for path in sorted(CHECKS.rglob("*")):
        if not path.is_file() or "__pycache__" in path.parts:
            continue
        text = path.read_bytes().decode(errors="replace")
        if SHEBANG.match(text.split("\n", 1)[0]) or DIRECTIVE.search(text) or path.suffix == ".sh":
            found.append(f"{checkout.relative(path)} is a shell script")
        elif path.stat().st_mode & 0o111:
            found.append(f"{checkout.relative(path)} is executable")
    assert not found, "\n".join(found)


def test_shellcheck():
    # Every shell file, by its first line or its shellcheck directive; a .sh
    # file with neither is itself a finding.
    shell_files, unmarked = [], []
    listed = command.output(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"])
    for name in listed.split("\0"):
        if not name or not (checkout.TOP / name).is_file():
            continue
        text = (checkout.TOP / name).read_bytes().decode(errors="replace")
        if SHEBANG.match(text.split("\n", 1)[0]) or DIRECTIVE.search(text):
            shell_files.append(name)
        elif name.endswith(".sh"):
            unmarked.append(name)
    findings = [f'{name} has neither a shebang nor a "# shellcheck shell=" line' for name in unmarked]
    done = command.run(["shellcheck", "-x", "-S", "warning", *shell_files, *unmarked], status=None,
                       say=f"shellcheck: {len(shell_files) + len(unmarked)} files")
    if done.returncode != 0:
        findings.append(f"shellcheck exited with status {done.returncode}:\n{done.stdout}{done.stderr}")
    assert not findings, "\n".join(findings)


def _clang_tidy(directory, source):
    """clang-tidy's findings in source, or None."""
    done = command.run(["clang-tidy", "-p", directory, "--quiet", source], status=None)
    if done.returncode == 0:
        return None
    # Its count of the warnings it did not show (system headers', others') says nothing.
    errors = "".join(line for line in done.stderr.splitlines(keepends=True)
                     if not re.fullmatch(r"[0-9]+ warnings? generated\.\n?", line))
    return f"clang-tidy {checkout.relative(source)}: status {done.returncode}:\n{done.stdout}{errors}"


def test_clang_tidy():
    # Configuring is enough: clang-tidy reads the compile commands. Each file
    # once (report_test.cpp is built twice: for the build tree and to be
    # installed).
    command.run(["cmake", "--preset", "lint"], say="configuring the preset lint")
    directory = build.binary_dir("lint")
    sources = sorted({entry["file"] for entry in json.loads((directory / "compile_commands.json").read_text())})
    log.info("clang-tidy: %d files", len(sources))
    pool = ThreadPoolExecutor(len(os.sched_getaffinity(0)))
    try:
        findings = [found for found in pool.map(lambda source: _clang_tidy(directory, source), sources) if found]
    finally:
        # Stopped, it starts no more files; those it runs end within their time.
        pool.shutdown(cancel_futures=True)
    assert not findings, "\n".join(findings)


def test_cppcheck():
    command.run(["cppcheck", "--quiet", "--error-exitcode=1", "--inline-suppr", "--std=c++17",
                 "--enable=warning,performance,portability", "--library=gtk", "--library=googletest",
                 "--library=posix", "-I", "src", "-I", "test-support",
                 "src", "stand-in", "test-support", "tests", "fuzz", "bench"], say="cppcheck")


def test_reuse(stage_logs):
    # Every file says its copyright and licence (REUSE): in a comment where it
    # can carry one, in .reuse/dep5 where it is data read byte for byte.
    command.run(["reuse", "lint"], log_file=stage_logs / "reuse.log", say="reuse lint")


# scripts/deps waits for a lock that another process holds (apt-get
# update's lists lock) for DPkg::Lock::Timeout, as apt waits for dpkg's,
# then gives up saying which. Offline: an apt of its own (APT_CONFIG) with
# no sources and its own lists, cache and dpkg status, whose install then
# finds no package: proof that the update got through.

@pytest.fixture
def own_apt(tmp_path):
    """The directory of an apt of its own, with nothing in it."""
    if os.geteuid() != 0:
        pytest.skip("needs root, as apt-get does")
    for directory in ("lists/partial", "cache/archives/partial", "parts"):
        (tmp_path / directory).mkdir(parents=True)
    (tmp_path / "status").touch()
    (tmp_path / "sources.list").touch()
    return tmp_path


def own_apt_conf(apt, timeout):
    """The settings of the apt in apt, its lock time-out timeout seconds."""
    return "".join(f'{name} "{value}";\n' for name, value in (
        ("Dir::Etc::Main", f"{apt}/none"), ("Dir::Etc::Parts", f"{apt}/parts"),
        ("Dir::Etc::SourceList", f"{apt}/sources.list"), ("Dir::Etc::SourceParts", f"{apt}/parts"),
        ("Dir::State", f"{apt}/"), ("Dir::State::Lists", f"{apt}/lists/"), ("Dir::State::status", f"{apt}/status"),
        ("Dir::Cache", f"{apt}/cache/"), ("Dir::Log", f"{apt}/log/"), ("DPkg::Lock::Timeout", timeout)))


@pytest.fixture
def lists_lock_held(own_apt, hold):
    """own_apt's lists lock, held as apt holds it (fcntl) by a thread of
    this process, for hold seconds or until the case ends, however it
    ends; what apt says of its holder."""
    lock = own_apt / "lists" / "lock"
    held, let_go = threading.Event(), threading.Event()

    def holder():
        with open(lock, "a") as file:
            fcntl.lockf(file, fcntl.LOCK_EX)
            held.set()
            let_go.wait(hold)

    thread = threading.Thread(target=holder, name="lists lock holder", daemon=True)
    thread.start()
    try:
        assert held.wait(10), f"no thread took {lock}"
        yield f"Could not get lock {lock}. It is held by process {os.getpid()} " \
              f"({Path('/proc/self/comm').read_text().strip()})"
    finally:
        let_go.set()
        thread.join()


@pytest.mark.parametrize(("hold", "timeout", "last"), [
    (2, 20, f"E: Unable to locate package {ABSENT}"),
    (6, 2, "scripts/deps: apt-get update: gave up after 2 s: {held}"),
], ids=["held_2s_timeout_20s", "held_6s_timeout_2s"])
def test_deps_waits_for_the_lists_lock(own_apt, lists_lock_held, hold, timeout, last):
    # scripts/deps fails (no such package) after the shorter of the two,
    # having said what it waits for.
    what = f"{own_apt}/lists/lock held for {hold} s, time-out {timeout} s"
    (own_apt / "apt.conf").write_text(own_apt_conf(own_apt, timeout))
    started = time.monotonic()
    done = command.run([checkout.TOP / "scripts" / "deps", ABSENT], status=100,
                       env={**os.environ, "APT_CONFIG": str(own_apt / "apt.conf")})
    took = time.monotonic() - started
    said = done.stderr.splitlines()
    assert f"scripts/deps: apt-get update: {lists_lock_held}; waiting up to {timeout} s" in said, \
        f"scripts/deps did not say that it waits, {what}"
    assert said[-1] == last.format(held=lists_lock_held), f"scripts/deps' last line, {what}"
    shorter = min(hold, timeout)
    assert shorter <= took <= shorter + 3, f"scripts/deps' time in s, {what}"
