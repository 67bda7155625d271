# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Proves the installed tests on the emulated camera (fixtures/camera.py):
a 64-bit ARM machine with 256 MiB of memory unless told otherwise
(--device-memory MIB), booting Debian 12 with Debian's arm64 kernel and
systemd, as a firmware image boots. Cross-builds the arm64-ptest preset,
installs the program and its installed tests into a copy of a clean arm64
Debian 12 root (fixtures/debian_root.py), where a systemd unit runs
run-ptest at the end of the boot as an ordinary user with systemd's
default limits and then powers the machine off; reads run-ptest's output
back off the disk and checks it as the stage ptest does: every case
passes, or is skipped with a line that says what it needs. The root is
made while the tests are cross-built; it ends with the stage. The
console's and run-ptest's output stay in build-logs/device/. Installs
what it needs from Debian first."""

import re

import pytest

from fixtures import background, build, camera, command, cross, debian_root, installed_tests

# The root, made emulated, the cross build and the boot, on two busy cores.
pytestmark = [pytest.mark.needs("root", "overlay", "user-binfmt"), pytest.mark.timeout(3600)]

ARCH = "arm64"
# The installed tests run as this user, written into the image as a
# firmware image has its users, and leave their results here.
USER, UID = "ptest", 1000
RESULTS = "/var/lib/view-area-ptest"
UNIT = "view-area-ptest"


@pytest.fixture(scope="module")
def making_root(request):
    """The root as a device has it, the installed tests' runtime with
    systemd as its init, being made in the background (its packages'
    scripts run emulated) while the fixtures after it run; ended with the
    stage if it has not ended."""
    # The root's tools too, before it is made beside the cross build.
    build.deps("--build", "--for", "device", "--for", "debian-root", "--for", "debian-root-foreign")
    cross.toolchain(ARCH)
    with background.Group() as group:
        yield group.start(f"making the {ARCH} root", debian_root.make_runtime, ARCH, "systemd-sysv",
                          mirror_url=request.config.getoption("mirror"))


@pytest.fixture(scope="module")
def tests_built(making_root):
    """The arm64-ptest preset, cross-built against the arm64 sysroot."""
    cross.sysroot(ARCH)
    return build.preset(f"{ARCH}-ptest")


@pytest.fixture(scope="module")
def disk(making_root, tests_built, tmp_path_factory):
    """The camera's root disk: a copy of the root with the build installed,
    the user, the unit that runs run-ptest, as a camera's image trimmed;
    and its initial RAM disk."""
    boot = camera.make_boot_files()
    root = making_root.result()
    command.log.info("the %s root is there: %s", ARCH, root)
    image = tmp_path_factory.mktemp("disk") / "root.ext4"
    with debian_root.copy(root, tmp_path_factory.mktemp("copy")) as copy:
        ptest = installed_tests.install(tests_built, copy)
        camera.add_user(copy, USER, UID, RESULTS)
        camera.add_unit(copy, UNIT, USER, RESULTS, f"{ptest}/run-ptest")
        camera.trim(copy)
        camera.make_disk(copy, image)
    initrd = image.with_name("initrd.cpio")
    camera.make_initrd(boot, initrd, tmp_path_factory.mktemp("initrd"))
    return boot, image, initrd


@pytest.fixture(scope="module")
def device_run(request, disk, stage_logs, tmp_path_factory):
    """The camera booted, run-ptest run on it and the machine powered off:
    what the run left on the disk, copied."""
    boot, image, initrd = disk
    memory = request.config.getoption("device_memory") or camera.MEMORY_MIB
    camera.boot(boot, initrd, image, memory, stage_logs / "console.log")
    return camera.read_dir(image, RESULTS, tmp_path_factory.mktemp("results"))


def test_run_ptest_passes_on_the_device(device_run, stage_logs):
    console = (stage_logs / "console.log").read_bytes().decode(errors="replace").replace("\r", "")
    status_file = device_run / "status"
    if not status_file.exists():
        pytest.fail("run-ptest did not end on the device; the console last said:\n"
                    + "\n".join(console.splitlines()[-camera.TAIL_LINES:]))
    status = status_file.read_text().strip()
    device = (device_run / "device").read_text().strip()
    took = float((device_run / "ended").read_text()) - float(device.split()[1])
    command.log.info("%s; run-ptest took %.0f s", device, took)
    log = stage_logs / "run.log"
    log.write_bytes((device_run / "log").read_bytes())
    log.with_name("run.log.err").write_bytes((device_run / "err").read_bytes())
    # A run-ptest that a signal ended (systemd names the signal) has failed.
    killed = f"run-ptest was killed (SIG{status}); " if not status.isdigit() else ""
    try:
        summary, failure = installed_tests.result(log, int(status) if not killed else 1), None
    except AssertionError as error:
        summary, failure = None, str(error)
    if failure:
        said = [line for line in console.splitlines() if re.search("out of memory|oom|view-area-ptest", line, re.I)]
        pytest.fail(f"{killed}run-ptest on the device failed: {failure}\nthe device's kernel and systemd said:\n"
                    + "\n".join(said))
    command.log.info("run-ptest: %s", summary)
    # What each skipped case needs and the device lacks.
    for line in log.with_name("run.log.err").read_text(errors="replace").splitlines():
        if ": skipped: " in line:
            command.log.info("%s", line)
