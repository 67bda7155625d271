# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Proves the program on a running system, as a device runs it: the real
system bus, the view-area service started on demand through its
activation file, an ordinary user running the report. Builds the "ptest"
preset and installs the program and the ptest component under /usr in a
copy of the clean Debian root (fixtures/installed_tests.py), with a user
made with useradd; runs the same cases on each of three systems
(fixtures/running_root.py), each a copy of that one with the stand-in's
policy, activation file and unit installed by the guide's commands (from
the clone, as a firmware build stages them): systemd as PID 1
starting the service's unit, with dbus-daemon as the system bus, then with
dbus-broker; and the root not booted, as a device without systemd runs,
the system bus started by its init script, which starts the service itself
through its launch helper. A case that does not apply to a system is not
made for it. A failure case makes its row's cause with the commands of
the guide's block for the row before its report, and puts it back with
those after it; it runs the report itself (as the user, timed), and
fails when the guide's commands left anything not as installed (which it
then puts back itself). With systemd, after a failed start, it runs the
guide's journal commands and looks for the unit's failure in what they
show. With systemd and dbus-daemon it also runs the installed tests
(run-ptest), the guide's command for them under limits, and the guide's
command that prints the limits in force, which must be the guide's limit
where the booted system has cgroup v2's memory controller and one of the
guide's forms of no limit where not (systemd-nspawn on a cgroup v1
machine mounts the controllers read-only: no limit holds there). Each
case undoes what it changed when it ends, however it ends. Each system's
console and run-ptest's output stay in build-logs/system/. The root comes
from the mirror that apt uses here, unless given (--mirror). Installs
what it needs from Debian first."""

import contextlib
import logging
import re
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from fixtures import build, checkout, command, debian_root, guide, installed_tests, project, running_root
from fixtures.running_root import SOCKET, SYSTEMS, wait_until

pytestmark = pytest.mark.needs("root", "overlay", "pid-namespace")

log = logging.getLogger("checks")

USER = "viewer"
SAMPLE = checkout.TOP / "tests/fixtures/sample-device.out"
FAILED = "Failed to get view area configuration"
# The service, as the stand-in is installed on a device.
SERVICE = "com.norq.ViewArea1"
UNIT = "view-area-stand-in.service"
ACTIVATION = f"/usr/share/dbus-1/system-services/{SERVICE}.service"
POLICY = f"/usr/share/dbus-1/system.d/{SERVICE}.conf"
DROPIN = f"/run/systemd/system/{UNIT}.d"
# Their sources: CMake filled in the stand-in's command in the activation
# file and the unit.
POLICY_SOURCE = checkout.TOP / f"stand-in/system.d/{SERVICE}.conf"
BUILT = build.binary_dir("ptest") / "tests"
# The guide's path of the installed tests, the Yocto package's.
GUIDE_PTEST = "/usr/lib/view-area-report/ptest"
# The guide's placeholder for the device's root.
STAGING = "/path/to/staging"
# The line of a row's block in the guide that runs the report.
REPORT_LINE = 'su nobody -s /bin/sh -c view-area-report; echo "status $?"'
# What the journal shows of a unit that failed to start, as the guide
# quotes it.
JOURNAL_FAILED = (f"{UNIT}: Failed with result 'exit-code'.",
                  f"Failed to start {UNIT} - View-area service (the stand-in).")
# What the guide's command prints for a memory limit where none holds.
NO_LIMIT = ("max", "9223372036854771712")


def system_id(name):
    return name.replace(" ", "_")


def only_on(*systems):
    """The case is made for these systems alone."""
    def mark(test):
        test.systems = systems
        return test
    return mark


@dataclass(frozen=True)
class Root:
    copy: Path
    ptest: str

    @property
    def stand_in(self):
        return f"{self.ptest}/view-area-stand-in"

    @property
    def reply(self):
        return f"{self.ptest}/stand-in/sample-device.gvariant"


def inside(copy, path):
    return copy / path.lstrip("/")


def install_service_files(copy):
    """The service's three files installed into copy by the guide's
    commands, as written but for the root, from the clone."""
    written = "\n".join(guide.commands_after("CMake fills in the stand-in's command")).replace(STAGING, str(copy))
    command.run(["sh", "-e", "-c", written], cwd=checkout.TOP)


def bus_files_left(system):
    """What of the bus's two files of the service is not as installed, or
    None."""
    wrong = [target for source, target in ((POLICY_SOURCE, POLICY), (BUILT / f"{SERVICE}.service", ACTIVATION))
             if not inside(system.copy, target).is_file()
             or inside(system.copy, target).read_bytes() != source.read_bytes()]
    return " and ".join(wrong) or None


@pytest.fixture(scope="module")
def root(request, tmp_path_factory):
    """The copy of the clean root with the installed tests and the user."""
    with installed_tests.prepare(tmp_path_factory.mktemp("root"), "--for", "system",
                                 mirror_url=request.config.getoption("mirror")) as (copy, ptest):
        debian_root.mount_system(copy)
        debian_root.run(copy, ["useradd", "--create-home", USER])
        yield Root(copy, ptest)


@pytest.fixture(scope="module")
def system(request, root, tmp_path_factory, stage_logs):
    """The system request.param running on a copy of the root, the service
    installed."""
    with debian_root.copy(root.copy, tmp_path_factory.mktemp("system")) as copy:
        install_service_files(copy)
        with running_root.running(copy, request.param, stage_logs / f"{request.param}.console") as running:
            yield running


def pytest_generate_tests(metafunc):
    if "system" in metafunc.fixturenames:
        # SYSTEMS' own strings, in its order: pytest keeps a module's
        # fixture for the next case when its parameter is the same object.
        wanted = getattr(metafunc.function, "systems", SYSTEMS)
        systems = [name for name in SYSTEMS if name in wanted]
        metafunc.parametrize("system", systems, indirect=True, scope="module",
                             ids=[system_id(name) for name in systems])


# What each case starts from, and leaves when it ends: the system bus
# runs, the service's files are as installed, and nothing owns its name
# (with systemd the unit is inactive, not failed). What a case changes is
# undone by the fixture that changes it, which takes service, so that it
# is undone before the service is stopped.
@pytest.fixture
def service(system):
    """The service a call started is stopped when the case ends, whoever
    started it (without systemd, or when the bus started it itself, the
    service is not the unit's)."""
    yield
    if system.init == "systemd":
        system.exec(["systemctl", "stop", UNIT])
        system.exec(["systemctl", "reset-failed", UNIT], status=None)
    pid = system.name_pid(SERVICE)
    if pid is not None:
        system.exec(["sh", "-c", f"kill {pid}"], status=None)
    wait_until(30, f"nothing owns {SERVICE}", lambda: system.name_pid(SERVICE) is None)


@contextlib.contextmanager
def bus_files_changed(system):
    """The activation file and the policy as installed when the block
    ends, and the bus told."""
    try:
        yield
    finally:
        install_service_files(system.copy)
        system.bus_call("ReloadConfig")


@contextlib.contextmanager
def bus_stopped(system):
    """The system bus runs again when the block ends."""
    try:
        yield
    finally:
        system.bus_start()


# What the failure cases change.

@pytest.fixture
def bus_files_put_back(system, service):
    """What a case's commands did to the bus's files undone."""
    with bus_files_changed(system):
        yield


def sh(system, lines):
    """The guide's command lines, as written, run by root in the system;
    the first that fails fails the case."""
    return system.exec(["sh", "-e", "-c", "\n".join(lines)])


@contextlib.contextmanager
def row_made(system, lines, left, put_back):
    """A row's cause made by the commands of its block in the guide, lines,
    that come before the report, for a with block; put back after by those
    that come after it. Then what left() says is not put back (None when
    nothing) fails the case, once put_back() has put it back."""
    assert lines.count(REPORT_LINE) == 1, f"the guide's block for the row runs not once {REPORT_LINE!r}"
    at = lines.index(REPORT_LINE)
    try:
        sh(system, lines[:at])
        yield
    finally:
        wrong = None
        try:
            sh(system, lines[at + 1:])
            wrong = left()
        finally:
            put_back()
        assert wrong is None, f"the guide's commands did not put back: {wrong}"


def bus_files_row(system, lines):
    """A row that the guide's commands lines make with the bus's files."""
    def put_back():
        install_service_files(system.copy)
        system.bus_call("ReloadConfig")
    return row_made(system, lines, lambda: bus_files_left(system), put_back)


@pytest.fixture
def without_activation_file(system, service):
    """No activation file for the name."""
    with bus_files_row(system, guide.row_commands()):
        yield


@pytest.fixture
def without_policy_file(system, service):
    with bus_files_row(system, guide.commands_after("prints the row's line and `status 1`")):
        yield


@pytest.fixture
def unit_program_fails(system, service):
    """With systemd: the unit's program fails at once (a drop-in in /run).
    dbus-daemon holds the call for its activation time-out, 25 s, as long
    as GLib's for the call: whichever runs out first ends it. dbus-broker
    follows the unit's start job and fails the call when it fails."""
    def left():
        if system.path(DROPIN).exists():
            return DROPIN
        if system.exec(["systemctl", "show", "--property=DropInPaths", "--value", UNIT]).stdout.strip():
            return f"systemd's view of {UNIT}: the drop-in"
        return f"{UNIT} failed" if system.unit_state(UNIT) == "failed" else None

    def put_back():
        system.exec(["rm", "-rf", DROPIN])
        system.exec(["systemctl", "daemon-reload"])

    with row_made(system, guide.commands_after("The service not starting, under systemd"), left, put_back):
        yield


@pytest.fixture
def activation_program_fails(system, service):
    """Without systemd: the activation file's program fails at once; the
    launch helper ends with its status."""
    with bus_files_row(system, guide.commands_after("and without systemd, `Exec=/bin/false`")):
        yield


@pytest.fixture
def bus_stopped_leaving_its_socket(system, service):
    """The system bus has stopped and left its socket: systemd's
    dbus.socket leaves it when stopped, a bus that was killed leaves it."""
    if system.init == "systemd":
        lines = guide.commands_after("The bus stopped and its socket left, under systemd")
    else:
        lines = guide.commands_after("and without systemd, where the killed bus also leaves")

    def left():
        try:
            wait_until(30, "the system bus answers", system.bus_runs)
        except AssertionError as error:
            return str(error)
        return None

    def put_back():
        if not system.bus_runs():
            system.bus_start()

    with row_made(system, lines, left, put_back):
        wait_until(30, "the stopped bus stops answering", lambda: not system.bus_runs())
        assert system.path(SOCKET).is_socket(), "the stopped bus left no socket"
        yield


@pytest.fixture
def bus_gone(system, service):
    """As on a device without a system bus: not even its socket."""
    with bus_stopped(system):
        if system.init == "systemd":
            system.exec(["systemctl", "stop", "dbus.socket", "dbus.service"])
        else:
            system.exec(["/etc/init.d/dbus", "stop"])
        system.path(SOCKET).unlink(missing_ok=True)
        yield


def assert_unit(system, what, state):
    """The unit's state, once systemd has seen what the bus did (it follows
    the name's owner; the call's reply does not wait for it). Without
    systemd there is no unit."""
    if system.init != "systemd":
        return
    deadline = time.monotonic() + 30
    while (now := system.unit_state(UNIT)) != state and time.monotonic() < deadline:
        time.sleep(0.05)
    assert now == state, what


def assert_report(ran):
    assert ran.status == 0
    assert ran.stdout == SAMPLE.read_text(), "standard output"
    assert ran.stderr == ""


def test_started_on_demand(system, service, root):
    assert_unit(system, "the unit before the call", "inactive")
    assert_report(system.run_as(USER, ["view-area-report"]))
    assert system.name_owner(SERVICE) == f"{root.stand_in}, run by root", "the name's owner after the call"
    assert_unit(system, "the unit after the call", "active")


def test_already_running(system, service):
    system.bus_call("StartServiceByName", SERVICE, "0")
    running = system.name_pid(SERVICE)
    assert running is not None, "no owner of the name after StartServiceByName"
    assert_report(system.run_as(USER, ["view-area-report"]))
    assert system.name_pid(SERVICE) == running, "the service's process after the call"


# ---- The cases in which the report fails: status 1, nothing on standard
# output, one line on standard error (one of those its row names for the
# system), in the time it gives, if any.

# The lines, by name; a line of its own for each that it may be.
FAILURE_LINES = {
    "unknown_to_dbus_daemon": (f"{FAILED}: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: "
                               f"The name {SERVICE} was not provided by any .service files",),
    "unknown_to_dbus_broker": (f"{FAILED}: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: "
                               "The name is not activatable",),
    "held_until_timed_out": (f"{FAILED}: Timeout was reached",
                             f"{FAILED}: GDBus.Error:org.freedesktop.DBus.Error.TimedOut: Failed to activate service "
                             f"'{SERVICE}': timed out (service_start_timeout=25000ms)"),
    "startup_job_failed": (f"{FAILED}: GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner: "
                           "Could not activate remote peer: startup job failed.",),
    "launch_helper_exited": (f"{FAILED}: GDBus.Error:org.freedesktop.DBus.Error.Spawn.ChildExited: "
                             "Launch helper exited with unknown return code 1",),
    "may_not_own": (f"Failed to own {SERVICE}",),
    "connection_refused": ("Failed to get dbus connection: Could not connect: Connection refused",),
    "no_socket": ("Failed to get dbus connection: Could not connect: No such file or directory",),
}


@dataclass(frozen=True)
class Row:
    """A failure case: what it changes (a fixture above, or None); what
    the user runs (the report, or the stand-in serving the sample device,
    which may not own the name: the policy refuses it); for each of
    SYSTEMS its line and the seconds it ends within (None: within any), or
    None where the case is not made; the name's owner and the unit's state
    after it (None where it says nothing)."""
    case: str
    change: str | None
    runs: str
    cells: tuple
    owner: str | None
    unit: str | None


FAILURE_ROWS = (
    #   case, change, runs,
    #   (systemd with dbus-daemon, systemd with dbus-broker, without systemd), owner, unit
    Row("no_service", "without_activation_file", "report",
        (("unknown_to_dbus_daemon", None), ("unknown_to_dbus_broker", None), ("unknown_to_dbus_daemon", None)),
        "none", "inactive"),
    Row("unit_fails_to_start", "unit_program_fails", "report",
        (("held_until_timed_out", (25, 30)), ("startup_job_failed", (0, 5)), None), None, "failed"),
    Row("service_exits_at_once", "activation_program_fails", "report",
        (None, None, ("launch_helper_exited", (0, 5))), "none", None),
    Row("user_may_not_own_the_name", None, "stand-in",
        (("may_not_own", None),) * 3, None, None),
    Row("stopped_bus_left_its_socket", "bus_stopped_leaving_its_socket", "report",
        (("connection_refused", None),) * 3, None, None),
    Row("no_system_bus", "bus_gone", "report",
        (("no_socket", None),) * 3, None, None),
)


def assert_fails(request, system, root, row):
    line, seconds = row.cells[SYSTEMS.index(system.name)]
    if row.change:
        request.getfixturevalue(row.change)
    argv = ["view-area-report"] if row.runs == "report" else [root.stand_in, "--reply", root.reply]
    ran = system.run_as(USER, argv)
    assert ran.status == 1
    assert ran.stdout == ""
    assert ran.stderr in [f"{one}\n" for one in FAILURE_LINES[line]], "standard error: one line of its row's"
    if seconds:
        assert seconds[0] <= ran.seconds <= seconds[1], "the call's time, in seconds"
    if row.owner:
        assert system.name_owner(SERVICE) == row.owner, "the name's owner after the call"
    if row.unit:
        assert_unit(system, "the unit after the call", row.unit)


def failure_case(row):
    """The row's case, test_CASE, made for the systems it has a line for."""
    @only_on(*(name for name, cell in zip(SYSTEMS, row.cells) if cell))
    def test(request, system, service, root):
        assert_fails(request, system, root, row)
    test.__name__ = test.__qualname__ = f"test_{row.case}"
    return test


for row in FAILURE_ROWS:
    globals()[f"test_{row.case}"] = failure_case(row)
del row


def test_no_policy_file(system, service, without_policy_file):
    # Without the service's policy file dbus-daemon refuses the call, from
    # root as from anyone (the rest of its line names the caller).
    # dbus-broker passes it on, and the service it starts may not own the
    # name.
    for who in (USER, "root"):
        ran = system.run_as(who, ["view-area-report"])
        assert ran.status == 1, f"status for {who}"
        assert ran.stdout == "", f"standard output for {who}"
        if system.bus == "dbus-daemon":
            refused = f"{FAILED}: GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: Rejected send message, " \
                      "1 matched rules; "
            assert ran.stderr.count("\n") == 1 and ran.stderr.startswith(refused), f"standard error for {who}"
        else:
            assert ran.stderr == FAILURE_LINES["startup_job_failed"][0] + "\n", f"standard error for {who}"
        assert 0 <= ran.seconds <= 5, f"the call's time for {who}, in seconds"
    assert system.name_owner(SERVICE) == "none", "the name's owner after the calls"


@only_on("systemd with dbus-daemon", "systemd with dbus-broker")
def test_journal_shows_the_unit_failed(system, service, unit_program_fails):
    # The guide's journal commands, as written, after the unit failed to
    # start: what they show has each of the unit's failure lines the guide
    # quotes once more than before.
    for line in JOURNAL_FAILED:
        assert f"`{line}`" in guide.text().replace("\n", " "), f"the guide quotes no {line!r}"

    def shown():
        said = sh(system, guide.commands_after("Where the service does not start, the journal says why")).stdout
        return [sum(entry.endswith(f" systemd[1]: {line}") for entry in said.splitlines()) for line in JOURNAL_FAILED]

    before = shown()
    assert system.exec(["systemctl", "start", UNIT], status=None).returncode != 0, "the unit started"
    wait_until(30, "the unit's failure in the guide's journal commands' output",
               lambda: shown() == [count + 1 for count in before])


@only_on("systemd with dbus-daemon")
def test_installed_tests(system, service, root, stage_logs):
    # As ptest-runner runs them: as root.
    log_file = stage_logs / "run-ptest.log"
    status = installed_tests.keep(system.exec([f"{root.ptest}/run-ptest"], status=None,
                                              timeout=installed_tests.RUN_TIMEOUT, say="run-ptest in the booted root"),
                                  log_file)
    log.info("run-ptest in the booted root: %s", installed_tests.result(log_file, status))


def test_guide_shows_the_row(system, service, bus_files_put_back):
    # The guide's commands that show the row without an activation file on
    # a device, as written, as root: they print its line and the status,
    # and put the file back.
    done = system.exec(["sh", "-c", "\n".join(guide.row_commands())])
    unknown = {"dbus-daemon": f"The name {SERVICE} was not provided by any .service files",
               "dbus-broker": "The name is not activatable"}[system.bus]
    assert f"{FAILED}: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: {unknown}" \
        in done.stderr.splitlines(), "the guide's commands printed not the row's line"
    assert "status 1" in done.stdout.splitlines(), "the guide's commands printed not status 1"
    assert inside(system.copy, ACTIVATION).read_bytes() == (BUILT / f"{SERVICE}.service").read_bytes(), \
        "the guide's commands left the activation file not as installed"


def _memory_controller(system):
    """Whether the booted system has cgroup v2's memory controller: its
    /sys/fs/cgroup a cgroup2 (not in a container on a cgroup v1 machine),
    whose controllers have memory."""
    mounts = [line.split() for line in Path(f"/proc/{system.leader}/mountinfo").read_text().splitlines()]
    kinds = [fields[fields.index("-") + 1] for fields in mounts if fields[4] == "/sys/fs/cgroup"]
    if not kinds or kinds[-1] != "cgroup2":
        return False
    return "memory" in system.path("/sys/fs/cgroup/cgroup.controllers").read_text().split()


@only_on("systemd with dbus-daemon")
def test_guide_installed_tests_under_limits(system, service, root, stage_logs):
    # The guide's command for the installed tests under a memory and a task
    # limit, as written but for the ptest directory: every case passes or
    # skips; where the booted system has cgroup v2's memory controller,
    # those that need more memory skip, saying so.
    written = "\n".join(guide.limits_command())
    assert GUIDE_PTEST in written, f"the guide's command runs no {GUIDE_PTEST}"
    # It names the Debian package's directory too, as debian/rules gives it.
    debian = re.search(r"^tests_dir = (\S+)$", (checkout.TOP / "debian/rules").read_text(), re.MULTILINE).group(1)
    before = guide.text().split("To run them as a service of the device would")[1].split("```sh")[0]
    assert f"`{debian}`" in before.replace("\n", " "), f"the guide's command's paragraph names no {debian}"
    log_file = stage_logs / "limits.log"
    status = installed_tests.keep(system.exec(["sh", "-c", written.replace(GUIDE_PTEST, root.ptest)], status=None,
                                              timeout=installed_tests.RUN_TIMEOUT,
                                              say="the guide's run-ptest under limits"), log_file)
    summary = installed_tests.result(log_file, status)
    if _memory_controller(system):
        assert installed_tests.machine_skips(f"{log_file}.err", installed_tests.FOR_MEMORY), \
            "under the guide's limit, no case skipped for want of memory"
    else:
        log.info("no memory controller in the booted system: the limit is not enforced here")
    log.info("the guide's run-ptest under limits: %s", summary)


@only_on("systemd with dbus-daemon")
def test_guide_prints_the_limits_in_force(system, service):
    # The guide's command that prints the limits in force in a unit with
    # the limits' properties, as written: its memory line says the guide's
    # limit where the booted system has cgroup v2's memory controller, and
    # one of the guide's forms of no limit where not.
    lines = guide.commands_after("The limits in force there, printed")
    limit = project.DEVICE_MEMORY_MIB
    assert f"-p MemoryMax={limit}M" in lines[0], f"the guide's command sets no MemoryMax={limit}M"
    printed = sh(system, lines).stdout
    log.info("the guide's command prints:\n%s", printed.rstrip())
    limits = re.findall(r"^(/sys/fs/cgroup/\S+): (\S+)$", printed, re.MULTILINE)
    memory = [value for name, value in limits if Path(name).name in ("memory.max", "memory.limit_in_bytes")]
    if _memory_controller(system):
        assert memory == [str(limit * 1024 * 1024)], "the memory limit the guide's command prints"
    else:
        for value in NO_LIMIT:
            assert f"`{value}`" in guide.text(), f"the guide gives no {value} for no limit"
        assert set(memory) <= set(NO_LIMIT), "no memory controller, and the guide's command prints a limit"
        if system.path("/sys/fs/cgroup/memory/memory.limit_in_bytes").is_file():
            assert memory, "cgroup v1's memory hierarchy there, and the guide's command prints no memory line"
