#!/usr/bin/env bash
# scripts/build runs JOBS compile jobs at once, else CMAKE_BUILD_PARALLEL_LEVEL,
# else one per core, and refuses a count that is not a positive number before
# it configures anything. The real script runs with a stand-in cmake (which
# records its arguments) and nproc on PATH, so nothing is built.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/build
stand_ins=$(mktemp -d)
trap 'rm -rf "$stand_ins"' EXIT
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s/cmake.log"\n' "$stand_ins" > "$stand_ins/cmake"
printf '#!/bin/sh\necho 13\n' > "$stand_ins/nproc"
chmod +x "$stand_ins/cmake" "$stand_ins/nproc"

checks=0
failures=0
# check NAME EXPECTED_STATUS EXPECTED_BUILD_LINE [VAR=VALUE...] -- [ARGS...]
check() {
  local name=$1 status=$2 build=$3
  shift 3
  local vars=()
  while [[ $1 != -- ]]; do
    vars+=("$1")
    shift
  done
  shift
  checks=$((checks + 1))
  rm -f "$stand_ins/cmake.log"
  local got=0
  env -u JOBS -u CMAKE_BUILD_PARALLEL_LEVEL PATH="$stand_ins:$PATH" "${vars[@]}" "$script" release "$@" \
    >/dev/null 2>"$stand_ins/err" || got=$?
  local line
  line=$(grep -e '--build' "$stand_ins/cmake.log" 2>/dev/null || true)
  if [[ $got != "$status" || $line != "$build" ]]; then
    echo "FAIL $name: exit $got (expected $status), cmake --build line \"$line\" (expected \"$build\")"
    cat "$stand_ins/err"
    failures=$((failures + 1))
  elif [[ $status != 0 && -e $stand_ins/cmake.log ]]; then
    echo "FAIL $name: cmake ran although the job count was refused"
    failures=$((failures + 1))
  elif [[ $status != 0 ]] && ! grep -q 'must be a number of jobs of at least 1' "$stand_ins/err"; then
    echo "FAIL $name: no reason given: $(cat "$stand_ins/err")"
    failures=$((failures + 1))
  fi
}

check "every core by default" 0 "--build build/release --parallel 13" --
check "JOBS" 0 "--build build/release --parallel 3" JOBS=3 --
check "CMake's own variable" 0 "--build build/release --parallel 5" CMAKE_BUILD_PARALLEL_LEVEL=5 --
check "JOBS before CMake's variable" 0 "--build build/release --parallel 2" JOBS=2 CMAKE_BUILD_PARALLEL_LEVEL=5 --
check "with targets" 0 "--build build/release --parallel 4 --target legctl --target cli_tests" JOBS=4 -- legctl cli_tests
check "zero jobs" 2 "" JOBS=0 --
check "not a number" 2 "" JOBS=many --
check "a bad CMake variable" 2 "" CMAKE_BUILD_PARALLEL_LEVEL=-1 --

echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
