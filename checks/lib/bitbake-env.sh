# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# BitBake for checks/yocto: run as an unprivileged user, and what its
# bitbake -e and logs say.
#
# bitbake_as_user COMMAND...: runs COMMAND as BitBake wants it, not as root:
#   as root, as the user of a user namespace of its own, which reads and
#   writes the checkout as root does outside and is mapped to nobody inside.
# bitbake_var FILE NAME: a variable's value in bitbake -e's output FILE.
# check_has WHAT VALUE WORD... / check_lacks WHAT VALUE WORD...: each WORD
#   is (is not) one of VALUE's words; a failure of the case otherwise.
# check_quiet LOG...: no "WARNING: " or "ERROR: " line in BitBake's LOGs.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

bitbake_as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    unshare --user --map-user=65534 --map-group=65534 -- "$@"
  else
    "$@"
  fi
}

bitbake_var() {
  sed -n "s/^\(export \)\{0,1\}$2=\"\(.*\)\"\$/\2/p" "$1" | sed 's/\\"/"/g'
}

# bitbake_words VALUE: its words, one a line.
bitbake_words() { tr -s ' \t' '\n\n' <<<"$1" | sed '/^$/d'; }

check_has() {
  local what=$1 value=$2 word
  shift 2
  for word; do
    bitbake_words "$value" | grep -qxF -- "$word" || check_fail "$what: expected $word among \"$value\""
  done
}

check_lacks() {
  local what=$1 value=$2 word
  shift 2
  for word; do
    ! bitbake_words "$value" | grep -qxF -- "$word" || check_fail "$what: expected no $word in \"$value\""
  done
}

check_quiet() {
  local log
  for log; do
    ! grep -E '^(WARNING|ERROR): ' "$log" >&2 || check_fail "$(basename "$log"): BitBake's messages above"
  done
}
