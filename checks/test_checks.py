# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""The checks' own guarantees, on throwaway stages run by pytest over
this checkout's conftest.py and fixtures/: whatever a stage leaves behind
(a process that left its session, a mount) is ended and fails the run,
naming it; a stage stopped by SIGTERM mid-case undoes its fixtures and
ends its command; a command that fails says its status and its last
lines. Each throwaway stage is a few lines: its source is its row."""

import os
import signal
import textwrap
import time
from pathlib import Path

import pytest

from fixtures import checkout, command

# What marks a throwaway stage's processes, so that this stage can look
# for them afterwards: a sleep of a length no other process has.
MARK = "4321.5"

CASES = {
    "a_process_that_left_its_session_fails_the_run": (
        f"""
        import subprocess
        def test_leaves():
            subprocess.run(["sh", "-c", "setsid sleep {MARK} >/dev/null 2>&1 &"], check=True)
        """, 1, ["the run left behind, now ended or removed:", f"sleep {MARK}"]),
    "a_mount_left_fails_the_run": (
        """
        from fixtures import command
        def test_leaves(tmp_path):
            (tmp_path / "m").mkdir()
            command.run(["mount", "-t", "tmpfs", "tmpfs", tmp_path / "m"])
        """, 1, ["the run left behind, now ended or removed:", "mount "]),
    "a_failing_command_says_its_status_and_last_lines": (
        """
        from fixtures import command
        def test_fails():
            command.run(["sh", "-c", "echo first; echo last; exit 3"])
        """, 1, ["sh -c 'echo first; echo last; exit 3': exited with status 3; its last lines:", "first", "last"]),
}


def throwaway(tmp_path, source):
    """A stage of its own: this checkout's conftest.py and fixtures/ beside
    test_throwaway.py holding source."""
    stage = tmp_path / "checks"
    stage.mkdir()
    (stage / "conftest.py").symlink_to(checkout.TOP / "checks" / "conftest.py")
    (stage / "fixtures").symlink_to(checkout.TOP / "checks" / "fixtures")
    (stage / "test_throwaway.py").write_text(textwrap.dedent(source))
    return ["/usr/bin/python3", "-m", "pytest", "-p", "no:cacheprovider", "--rootdir", tmp_path,
            "--basetemp", tmp_path / "basetemp", "--junitxml", tmp_path / "junit.xml", stage / "test_throwaway.py"]


def marked():
    """The processes that carry MARK on their command line."""
    found = []
    for cmdline in Path("/proc").glob("[0-9]*/cmdline"):
        try:
            if MARK.encode() in cmdline.read_bytes().split(b"\0"):
                found.append(int(cmdline.parent.name))
        except OSError:
            pass
    return found


def mounted_under(path):
    return [line.split()[4] for line in Path("/proc/self/mountinfo").read_text().splitlines()
            if line.split()[4].startswith(f"{path}/")]


@pytest.mark.parametrize("source, status, said", CASES.values(), ids=CASES.keys())
def test_throwaway_stage(tmp_path, stage_logs, request, source, status, said):
    if "mount" in source and os.geteuid() != 0:
        pytest.skip("needs root, to mount")
    done = command.run(throwaway(tmp_path, source), status=status, timeout=120,
                       log_file=stage_logs / f"{request.node.callspec.id}.log")
    missing = [line for line in said if line not in done.stdout]
    assert missing == [], f"the throwaway stage did not say these:\n{done.stdout}"
    assert marked() == [], "a throwaway stage's process outlived it"
    assert mounted_under(tmp_path) == [], "a throwaway stage's mount outlived it"


def test_another_runs_mount_is_left_alone(tmp_path, stage_logs):
    # Stages run side by side in one checkout: a run that ends while
    # another's mount made since it began is there (a root being made in
    # build-root/) leaves it be.
    if os.geteuid() != 0:
        pytest.skip("needs root, to mount")
    another, ready, mounted = stage_logs / "another-run", tmp_path / "ready", tmp_path / "mounted"
    another.mkdir()
    started = command.start(throwaway(tmp_path, f"""
        import time
        from pathlib import Path
        def test_passes():
            Path("{ready}").write_text("ready")
            while not Path("{mounted}").exists():
                time.sleep(0.1)
        """), timeout=120, log_file=stage_logs / "another-run.log")
    try:
        deadline = time.monotonic() + 60
        while not ready.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        command.run(["mount", "-t", "tmpfs", "tmpfs", another])
        mounted.write_text("mounted")
        started.wait()
        assert mounted_under(stage_logs) == [str(another)], "a run ended another run's mount"
    finally:
        started.stop()
        command.run(["umount", another], status=None)


def test_sigterm_mid_case_undoes_the_fixtures_and_ends_the_command(tmp_path, stage_logs):
    undone = tmp_path / "undone"
    ready = tmp_path / "ready"
    source = f"""
        import pytest
        from pathlib import Path
        from fixtures import command
        @pytest.fixture
        def made():
            yield
            Path("{undone}").write_text("undone")
        def test_stopped(made):
            Path("{ready}").write_text("ready")
            command.run(["sleep", "{MARK}"])
        """
    started = command.start(throwaway(tmp_path, source), status=2, timeout=120, log_file=stage_logs / "sigterm.log")
    deadline = time.monotonic() + 60
    while not (ready.exists() and marked()) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert marked(), "the throwaway stage never ran its command"
    os.kill(started.process.pid, signal.SIGTERM)
    done = started.wait()
    assert "KeyboardInterrupt: stopped by SIGTERM" in done.stdout
    assert undone.exists(), "the fixture was not undone"
    assert marked() == [], "the command outlived the stage"
    assert not (tmp_path / "basetemp").exists(), "the run's temporary directory outlived it"
