# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""The benchmark's check: at each number of view areas that BOUNDS gives,
the report's instructions are within its bound of the limit's, the least a
GIO client can do for the same job (bench/README.md). bench/run
--instructions N counts them, three runs each, after it has installed what
it needs and built build-bench/, and fails when the report does not show
every view area (which would also cost less); the medians are compared.
Counting runs the clients under the real-time FIFO policy."""

import logging
import re
import statistics

import pytest

from fixtures import checkout, command

pytestmark = pytest.mark.needs("fifo")

log = logging.getLogger("checks")

# The one place the bounds are stated, (N, AT_MOST): at N view areas the
# report's instructions are at most AT_MOST times the limit's.
BOUNDS = [(4, 1.03), (1000, 1.15)]


@pytest.mark.parametrize("n, at_most", BOUNDS, ids=[f"{n}_view_areas" for n, _ in BOUNDS])
def test_instructions(n, at_most, stage_logs):
    printed = command.output([checkout.TOP / "bench" / "run", "--instructions", n],
                             log_file=stage_logs / f"instructions-{n}.log", say=f"bench/run --instructions {n}")
    runs = {found.group(1): [int(count) for count in found.group(2).split()]
            for found in re.finditer(r"^(limit|report)((?: [0-9]+)+)$", printed, re.MULTILINE)}
    assert sorted(runs) == ["limit", "report"], f"bench/run --instructions {n} printed no counts of both"
    limit, report = statistics.median(runs["limit"]), statistics.median(runs["report"])
    log.info("N=%d: instructions, %d runs each: limit %s; report %s; report/limit %.3f (the medians)",
             n, len(runs["limit"]), " ".join(map(str, runs["limit"])), " ".join(map(str, runs["report"])),
             report / limit)
    assert report <= at_most * limit, \
        f"report/limit (the medians) at N={n}: expected at most {at_most}, got {report / limit:.3f}"
