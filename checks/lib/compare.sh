# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced, after checks/lib/assert.sh, by checks/reproducible: two builds
# compared byte for byte, and where they differ, what does, each line
# marked with its build ("build 1: ...", "build 2: ..."). Each compare_*
# but compare_manifest says what differs (assert_say) and fails, or
# succeeds in silence.
#
# compare_manifest DIR [dirmodes]: prints a line for each entry under DIR:
#   its path, its type, and for a file its mode and digest, for a link its
#   target, for a directory its mode when asked.
# compare_listings FIRST SECOND: the lines of two listings that differ,
#   marked, on standard error; fails when there are any.
# compare_files WHAT FIRST SECOND: two files, the first byte that differs.
# compare_trees WHAT FIRST SECOND [dirmodes]: two directories by their
#   manifests (kept beside them as FIRST.manifest and SECOND.manifest).
# compare_deb_names FIRST SECOND: two directories hold .debs of the same
#   names, at least one.
# compare_debs FIRST SECOND: two .debs; where they differ, diffoscope's
#   report where diffoscope is installed, else their parts and the members
#   and files that differ (FIRST.list, FIRST.tree and SECOND's beside them).
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

compare_manifest() {
  (cd "$1" && find . -mindepth 1 -printf '%P\t%y\t%m\t%l\n' | LC_ALL=C sort |
    while IFS=$'\t' read -r name type mode target; do
      case $type in
        f) printf '%s\tfile %s %s\n' "$name" "$mode" "$(sha256sum <"$name" | cut -c 1-16)" ;;
        l) printf '%s\tlink to %s\n' "$name" "$target" ;;
        d) printf '%s\tdirectory%s\n' "$name" "${2:+ $mode}" ;;
        *) printf '%s\t%s %s\n' "$name" "$type" "$mode" ;;
      esac
    done)
}

compare_listings() {
  local lines
  lines=$(diff "$1" "$2" | sed -n 's/^< /  build 1: /p; s/^> /  build 2: /p') || true
  [ -z "$lines" ] || { printf '%s\n' "$lines" >&2; return 1; }
}

compare_files() {
  cmp -s "$2" "$3" && return 0
  assert_say "$1: $(cmp "$2" "$3" 2>&1 | head -n 1)"
  return 1
}

compare_trees() {
  compare_manifest "$2" "${4:-}" >"$2.manifest" &&
    compare_manifest "$3" "${4:-}" >"$3.manifest" || return 1
  compare_listings "$2.manifest" "$3.manifest" && return 0
  assert_say "$1: the files above differ"
  return 1
}

compare_deb_names() {
  local first=$1 second=$2
  (cd "$first" && ls) >"$first.names" && (cd "$second" && ls) >"$second.names" || return 1
  [ -s "$first.names" ] || { assert_say "no .deb built"; return 1; }
  compare_listings "$first.names" "$second.names" && return 0
  assert_say "not the same .debs"
  return 1
}

compare_debs() {
  cmp -s "$1" "$2" && return 0
  if command -v diffoscope >/dev/null; then
    diffoscope --no-progress --text - "$1" "$2" | head -n 200 >&2 || true
  else
    local part
    for part in ctrl:control fsys:data; do
      cmp -s <(dpkg-deb "--${part%:*}-tarfile" "$1") <(dpkg-deb "--${part%:*}-tarfile" "$2") ||
        echo "  their ${part#*:}.tar differs" >&2
    done
    # The members' modes, owners, sizes and times, then their bytes.
    dpkg-deb -c "$1" >"$1.list"
    dpkg-deb -c "$2" >"$2.list"
    compare_listings "$1.list" "$2.list" || true
    dpkg-deb -R "$1" "$1.tree"
    dpkg-deb -R "$2" "$2.tree"
    compare_listings <(compare_manifest "$1.tree" dirmodes) <(compare_manifest "$2.tree" dirmodes) || true
  fi
  assert_say "$1 and $2 differ"
  return 1
}
