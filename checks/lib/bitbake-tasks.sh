# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# A recipe's shell tasks as bitbake -e prints them (its variables
# expanded), run outside BitBake, on this machine: for checks/yocto, which
# runs the recipe's install steps. Sourced after bitbake-env.sh.
#
# bitbake_install_tasks ENV: the tasks do_package follows (do_install and
#   what the recipe or its classes add before packaging), one a line, in
#   the order BitBake runs them.
# bitbake_task_flag ENV TASK FLAG: TASK[FLAG] as the last plain assignment
#   in the files the recipe was parsed from sets it, expanded.
# bitbake_task_script ENV TASK SCRIPT FROM=TO...: writes to SCRIPT what
#   BitBake runs for the shell task TASK: its function and every function
#   it calls, under sh -e, in the task's directory ([dirs]) after its
#   [cleandirs] are emptied, with umask 022; each FROM in them replaced by
#   TO, in the order given. Fails, saying why, when TASK is no shell
#   function or SCRIPT would still name BitBake's work directory.
# bitbake_task_run SCRIPT WRITABLE...: runs SCRIPT in a mount namespace of
#   its own where this machine's root is read-only but for the WRITABLE
#   directories: a step that installs elsewhere fails there, and leaves
#   this machine as it was.
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }

bitbake_install_tasks() {
  python3 - "$(bitbake_var "$1" _task_deps)" <<'PYTHON'
import ast, sys
parents = ast.literal_eval(sys.argv[1])['parents']
tasks = set(parents.get('do_package', []))
done = []
while len(done) < len(tasks):
    ready = sorted(t for t in tasks - set(done) if not set(parents.get(t, [])) & (tasks - set(done)))
    if not ready:
        sys.exit('the tasks before do_package depend on each other')
    done += ready
print('\n'.join(done))
PYTHON
}

# bitbake_expand ENV VALUE: VALUE with each ${NAME} that ENV sets
# replaced by its value.
bitbake_expand() {
  local env=$1 value=$2 name rest=$2
  while [[ $rest =~ \$\{([A-Za-z0-9_:+-]+)\}(.*) ]]; do
    name=${BASH_REMATCH[1]} rest=${BASH_REMATCH[2]}
    grep -qE "^(export )?$name=" "$env" || continue
    value=${value//"\${$name}"/$(bitbake_var "$env" "$name")}
    rest=$value
  done
  printf '%s' "$value"
}

bitbake_task_flag() {
  local env=$1 task=$2 flag=$3 file value='' found
  for file in $(bitbake_var "$env" BBINCLUDED); do
    [ -f "$file" ] || continue
    found=$(sed -n "s/^$task\[$flag\] *= *\"\(.*\)\"\$/=\1/p" "$file" | tail -n 1)
    [ -z "$found" ] || value=${found#=}
  done
  bitbake_expand "$env" "$value"
}

# bitbake_function ENV NAME: the shell function NAME as ENV defines it.
bitbake_function() {
  sed -n "/^$2() {\$/,/^}\$/p" "$1"
}

# bitbake_functions_called ENV NAME: NAME and every shell function of ENV
# it calls, directly or through another, one a line.
bitbake_functions_called() {
  local env=$1 all queue=("$2") seen=" $2 " name word
  all=$(sed -n 's/^\([A-Za-z0-9_.-]*\)() {$/\1/p' "$env")
  while [ ${#queue[@]} -gt 0 ]; do
    name=${queue[0]} queue=("${queue[@]:1}")
    echo "$name"
    for word in $(bitbake_function "$env" "$name" | sed 1d | grep -oE '[A-Za-z0-9_.-]+' | LC_ALL=C sort -u); do
      case $seen in *" $word "*) continue ;; esac
      grep -qxF -- "$word" <<<"$all" || continue
      seen+="$word " queue+=("$word")
    done
  done
}

# bitbake_rewrite TEXT FROM=TO...: TEXT with each FROM replaced by its TO.
bitbake_rewrite() {
  local text=$1 pair
  shift
  for pair; do
    text=${text//"${pair%%=*}"/"${pair#*=}"}
  done
  printf '%s' "$text"
}

bitbake_task_script() {
  local env=$1 task=$2 script=$3 workdir functions dirs cleandirs dir name
  shift 3
  workdir=$(bitbake_var "$env" WORKDIR)
  [ -n "$(bitbake_function "$env" "$task")" ] || { echo "$task: no shell function in $(basename "$env")" >&2; return 1; }
  functions=$(for name in $(bitbake_functions_called "$env" "$task"); do bitbake_function "$env" "$name"; done)
  dirs=$(bitbake_task_flag "$env" "$task" dirs)
  # A task without [dirs] runs in ${B}, the last of them otherwise.
  [ -n "$dirs" ] || dirs=$(bitbake_var "$env" B)
  cleandirs=$(bitbake_task_flag "$env" "$task" cleandirs)
  {
    printf '#!/bin/sh\nset -e\numask 022\n'
    for dir in $cleandirs; do printf "rm -rf '%s'\n" "$dir"; done
    for dir in $cleandirs $dirs; do printf "mkdir -p '%s'\n" "$dir"; done
    echo "$functions"
    read -ra dirs <<<"$dirs"
    printf "cd '%s'\n%s\n" "${dirs[-1]}" "$task"
  } >"$script"
  bitbake_rewrite "$(cat "$script")" "$@" >"$script.new"
  mv "$script.new" "$script"
  ! grep -nF "$workdir" "$script" >&2 || { echo "$task: the lines above still name BitBake's work directory $workdir" >&2; return 1; }
}

bitbake_task_run() {
  local script=$1
  shift
  # shellcheck disable=SC2016 # for the namespace's shell
  unshare --mount --propagation private -- sh -c '
    script=$1
    shift
    for dir; do mount --bind "$dir" "$dir" || exit 1; done
    mount -o remount,bind,ro / || exit 1
    exec sh "$script"' sh "$script" "$@"
}
