# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Builds the libFuzzer targets (clang, ASan, UBSan: the fuzz preset, in
build-fuzz/) and runs each, a case of its own, for the seconds that
pytest's option --fuzz-seconds gives (60 unless told), starting from the
seed corpus in fuzz/corpus/TARGET/:

    /usr/bin/python3 -m pytest checks/test_fuzz.py --fuzz-seconds=600

New inputs go to build-fuzz/corpus/TARGET/, findings to
build-fuzz/findings/; a finding fails its case, naming the input that
shows it and the fuzzer's log (build-logs/fuzz/fuzz_TARGET.log). The
targets are those fuzz/CMakeLists.txt builds. Installs what it needs from
Debian first. fuzz/refresh-seeds makes the seeds anew from the test
fixtures."""

import logging
import re

import pytest

from fixtures import build, checkout, command

log = logging.getLogger("checks")

FUZZ = checkout.TOP / "fuzz"
BUILD = build.binary_dir("fuzz")
# What libFuzzer gives each input, and the memory of the whole run.
OPTIONS = ("-timeout=10", "-rss_limit_mb=2048", "-print_final_stats=1", f"-dict={FUZZ / 'view_area.dict'}")
# After --fuzz-seconds, libFuzzer stops itself; this is for its start
# (the corpus read) and its end (a finding's report).
SLACK = 300
# What the fuzzer's log says that the live log shows too.
SUMMARY = re.compile(r"^stat::number_of_executed_units|^(==[0-9]+== ?)?ERROR|SUMMARY|Test unit written")


def _targets():
    found = re.search(r"^foreach\(target ([^)]*)\)", (FUZZ / "CMakeLists.txt").read_text(), re.MULTILINE)
    assert found, "fuzz/CMakeLists.txt names no fuzz target (foreach(target ...))"
    return found.group(1).split()


TARGETS = _targets()


def pytest_generate_tests(metafunc):
    # A case's time limit: the build, which the first case waits for, and
    # the run.
    seconds = metafunc.config.getoption("fuzz_seconds")
    if "target" in metafunc.fixturenames:
        metafunc.parametrize("target", [
            pytest.param(target, marks=pytest.mark.timeout(build.BUILD_TIMEOUT + seconds + SLACK))
            for target in TARGETS], ids=TARGETS)


@pytest.fixture(scope="module")
def fuzz_build():
    # Debian's default LLVM: clang and libclang-rt-dev are one version (see checks/lint).
    build.deps("--build", "--for", "fuzz")
    return build.preset("fuzz")


def test_fuzz(fuzz_build, target, stage_logs, pytestconfig):
    seconds = pytestconfig.getoption("fuzz_seconds")
    name = target.removeprefix("fuzz_")
    seeds = FUZZ / "corpus" / name
    assert seeds.is_dir() and any(seeds.iterdir()), f"no seeds in {checkout.relative(seeds)}"
    corpus = BUILD / "corpus" / name
    findings = BUILD / "findings"
    corpus.mkdir(parents=True, exist_ok=True)
    findings.mkdir(parents=True, exist_ok=True)
    log_file = stage_logs / f"{target}.log"
    done = command.run([BUILD / "fuzz" / target, f"-max_total_time={seconds}", *OPTIONS,
                        f"-artifact_prefix={findings}/{name}-", corpus, seeds],
                       status=None, timeout=seconds + SLACK, log_file=log_file, say=f"{target} for {seconds} s")
    summary = [line for line in done.stdout.splitlines() if SUMMARY.search(line)]
    for line in summary:
        log.info("%s: %s", target, line)
    inputs = re.findall(r"Test unit written to (\S+)", done.stdout)
    status = done.returncode
    assert status == 0 and not inputs, (
        f"{target} exited with status {status}, found a fault: the input "
        f"{', '.join(checkout.relative(i) for i in inputs) or '(none written)'}, "
        f"the log {checkout.relative(log_file)}:\n" + "\n".join(summary))
