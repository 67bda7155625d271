# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""What every stage of checks/ (a module test_STAGE.py) gets from pytest:

- needs: a stage marked pytest.mark.needs(NEED, ...) is skipped whole
  before any build, saying which need this machine lacks (fixtures/needs.py);
  a run whose every case was skipped so exits with 77, as a skip;
- logs: the fixture stage_logs, build-logs/STAGE/, emptied when the stage
  starts; a run of one stage writes its JUnit report there too, a run of
  several build-logs/junit.xml;
- nothing left: this process is the subreaper of all the stage starts, so
  that what leaves its process group or session still ends with it; when
  the run ends, a process, a mount under the run's temporary directory or
  a place it claimed (fixtures/leftovers.py), or a memory cgroup of the
  run that is still there is ended or removed, and fails the run, named;
  another run's, beside it, is left alone;
- a stop: SIGTERM and SIGHUP stop the run as SIGINT does, every fixture
  undone, innermost first;
- options: --mirror URL, the Debian archive that the stages' Debian
  roots come from, rather than the one apt uses here
  (fixtures/debian_root.py); --fuzz-seconds SECONDS, how long
  test_fuzz.py runs each target; --device-memory MIB, the emulated
  camera's memory in test_device.py;
- the live log: each step a check says (logging's "checks" logger, at
  INFO), after the seconds since the run began."""

import ctypes
import logging
import os
import shutil
import signal
import tempfile
import time
from pathlib import Path

import pytest

from fixtures import checkout, leftovers, needs

_began = time.monotonic()
_record_factory = logging.getLogRecordFactory()


def _record(*args, **kwargs):
    record = _record_factory(*args, **kwargs)
    record.seconds = int(time.monotonic() - _began)
    return record


logging.setLogRecordFactory(_record)


def _stop(signum, frame):
    raise KeyboardInterrupt(f"stopped by {signal.Signals(signum).name}")


def _seconds(text):
    if not text.isdigit() or int(text) == 0:
        raise ValueError(text)
    return int(text)


def pytest_addoption(parser):
    # The stages' own options: the module that reads one says what it does.
    parser.addoption("--mirror", metavar="URL", help="the Debian archive that the Debian roots come from "
                     "(else the one apt uses here)")
    parser.addoption("--fuzz-seconds", type=_seconds, default=60, metavar="SECONDS",
                     help="how long test_fuzz.py runs each fuzz target (default 60)")
    parser.addoption("--device-memory", metavar="MIB", type=int,
                     help="the emulated camera's memory (checks/test_device.py; else fixtures/camera.py's)")


def pytest_configure(config):
    config.addinivalue_line("markers", "needs(*needs): what the stage needs of the machine")
    os.chdir(checkout.TOP)
    # PR_SET_CHILD_SUBREAPER: orphans of the stage's commands come to this
    # process, not to init, so that they can be found and ended.
    if ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _stop)
    if config.option.basetemp is None:
        config.option.basetemp = tempfile.mkdtemp(prefix="view-area-checks-")
    config.stash[_basetemp] = Path(config.option.basetemp)
    config.stash[_before] = leftovers.snapshot(config.stash[_basetemp])
    stages = {Path(arg.split("::")[0]).stem for arg in config.args if Path(arg.split("::")[0]).suffix == ".py"}
    if getattr(config.option, "xmlpath", "") is None:
        logs = checkout.stage_logs(stage_name_of(stages.pop())) if len(stages) == 1 else checkout.LOGS
        config.option.xmlpath = str(logs / "junit.xml")


_basetemp = pytest.StashKey[Path]()
_before = pytest.StashKey[object]()
_skipped_for_needs = pytest.StashKey[int]()


def stage_name_of(module):
    """The stage a module is: test_system.py is "system"."""
    return module.removeprefix("test_")


def _grouped(items):
    """items in their order, but those of a module that share the
    parameters of fixtures wider than a function (a booted system) next to
    each other, where the first of them is, so that each is set up once:
    pytest groups them by a parameter's place in each test's list, which
    differs where a test takes some of the parameters only."""
    first = {}

    def place(numbered):
        index, item = numbered
        params = getattr(getattr(item, "callspec", None), "params", {})
        if not params:
            return index
        # The fixtures of the item's parameters (pytest has no public way
        # to them); those of direct ones have a function's scope.
        definitions = item._fixtureinfo.name2fixturedefs
        shared = sorted((name, repr(value)) for name, value in params.items()
                        if definitions[name][-1].scope != "function")
        return first.setdefault((item.module, repr(shared)), index) if shared else index

    return [item for _, item in sorted(enumerate(items), key=place)]


# Last: after pytest's own order.
@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(config, items):
    items[:] = _grouped(items)
    reasons = {}
    skipped = 0
    for item in items:
        marker = item.module.__dict__.get("pytestmark")
        marks = marker if isinstance(marker, list) else [marker] if marker else []
        wanted = [need for mark in marks if mark.name == "needs" for need in mark.args]
        if not wanted:
            continue
        if item.module not in reasons:
            reasons[item.module] = needs.missing(wanted)
        if reasons[item.module]:
            item.add_marker(pytest.mark.skip(reason=f"before any build: {reasons[item.module]}"))
            skipped += 1
    config.stash[_skipped_for_needs] = skipped if skipped == len(items) else 0


@pytest.fixture(scope="session", autouse=True)
def nothing_left(pytestconfig):
    """Set up first, so undone last: what the stages left is ended and
    fails the run."""
    yield
    left = leftovers.clear(pytestconfig.stash[_before])
    if left:
        pytest.fail("the run left behind, now ended or removed:\n  " + "\n  ".join(left), pytrace=False)


@pytest.fixture(scope="module", autouse=True)
def stage_logs(request):
    """build-logs/STAGE/, emptied for this run of the stage."""
    logs = checkout.stage_logs(stage_name_of(Path(request.module.__file__).stem))
    if logs.exists():
        for entry in logs.iterdir():
            if entry.name != "junit.xml":
                shutil.rmtree(entry) if entry.is_dir() and not entry.is_symlink() else entry.unlink()
    logs.mkdir(parents=True, exist_ok=True)
    return logs


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus):
    if exitstatus == pytest.ExitCode.OK and session.config.stash.get(_skipped_for_needs, 0):
        session.exitstatus = 77


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    if terminalreporter.stats.get("failed") or terminalreporter.stats.get("error"):
        for logs in sorted({checkout.stage_logs(stage_name_of(Path(report.fspath).stem))
                            for kind in ("failed", "error") for report in terminalreporter.stats.get(kind, [])
                            if getattr(report, "fspath", None)}):
            if logs.exists():
                terminalreporter.write_line(f"the logs of this run are in {checkout.relative(logs)}/")


def pytest_unconfigure(config):
    # After a stop, too: nothing of the run goes on.
    if _before in config.stash:
        for line in leftovers.clear(config.stash[_before]):
            print(f"left behind, now ended or removed: {line}")
    if _basetemp in config.stash:
        shutil.rmtree(config.stash[_basetemp], ignore_errors=True)
