#!/usr/bin/env bash
# scripts/check-layers passes on the sources as they are, and fails, naming
# the include, on one planted between the front ends (cli -> serve) and on one
# planted from the application layer into a front end (app -> cli). Each runs
# on a copy of src/ beside a copy of the script, never on the tree itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# check NAME EXPECTED_STATUS EXPECTED_MESSAGE [FILE INCLUDE]: plants
# `#include "INCLUDE"` at the top of src/FILE of a fresh copy.
check() {
  local name=$1 status=$2 message=$3 file=${4:-} include=${5:-}
  rm -rf "$work/copy"
  mkdir -p "$work/copy/scripts"
  cp "$root/scripts/check-layers" "$work/copy/scripts/"
  cp -r "$root/src" "$work/copy/src"
  if [[ -n $file ]]; then
    [[ -f $work/copy/src/$file ]] || {
      echo "FAIL $name: no src/$file to plant the include in"
      failures=$((failures + 1))
      return
    }
    sed -i "1i #include \"$include\"" "$work/copy/src/$file"
  fi
  local got=0
  "$work/copy/scripts/check-layers" >"$work/out" 2>&1 || got=$?
  if [[ $got != "$status" ]]; then
    echo "FAIL $name: exit $got (expected $status)"
    cat "$work/out"
    failures=$((failures + 1))
  elif ! grep -qF -- "$message" "$work/out" && [[ -n $message ]]; then
    echo "FAIL $name: the output does not say \"$message\":"
    cat "$work/out"
    failures=$((failures + 1))
  fi
}

check "the tree as it is" 0 ""
check "cli includes serve" 1 'src/cli/commands_leg.cpp:1: includes "serve/service.h": cli may not include serve, the other front end' \
  cli/commands_leg.cpp serve/service.h
check "serve includes cli" 1 'src/serve/service.cpp:1: includes "cli/output.h": serve may not include cli, the other front end' \
  serve/service.cpp cli/output.h
check "app includes cli" 1 'src/zkcore_leg/app/leg_save.cpp:1: includes "cli/output.h": zkcore_leg/app may not include cli, a layer above it' \
  zkcore_leg/app/leg_save.cpp cli/output.h

((failures == 0)) && echo "check-layers: every planted include refused, the tree passes"
((failures == 0))
