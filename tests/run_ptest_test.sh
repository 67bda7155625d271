#!/bin/sh
# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# run_ptest_test.sh OUTCOMES RUN_PTEST: runs RUN_PTEST over a test program
# with a passing, a skipping and a failing case (OUTCOMES) in the place of
# each installed test program, and checks that it reports each case as
# what it did, one line each, says why a case skipped, and exits 1.
set -eu
if [ $# -ne 2 ]; then
    echo "usage: run_ptest_test.sh OUTCOMES RUN_PTEST" >&2
    exit 2
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$2" "$dir/run-ptest"
chmod +x "$dir/run-ptest"
for program in section_test gdbus_guarantees_test report_test; do
    cp "$1" "$dir/$program"
done
status=0
"$dir/run-ptest" >"$dir/out" 2>"$dir/err" || status=$?
for program in section_test gdbus_guarantees_test report_test; do
    printf 'PASS: %s/outcomes.passes\nSKIP: %s/outcomes.skips\nFAIL: %s/outcomes.fails\n' \
        "$program" "$program" "$program"
done >"$dir/expected"
if ! diff -u "$dir/expected" "$dir/out" || [ "$status" -ne 1 ]; then
    echo "run_ptest_test.sh: run-ptest exited with $status (1 expected), output above" >&2
    exit 1
fi
# A skipped case says why on stderr, a machine's skip in the form that the
# checks read.
reason='report_test/outcomes.skips: skipped: for this machine: needs more than it has'
if ! grep -qxF "$reason" "$dir/err"; then
    echo "run_ptest_test.sh: no line \"$reason\" on run-ptest's stderr:" >&2
    cat "$dir/err" >&2
    exit 1
fi
