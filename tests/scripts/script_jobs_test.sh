#!/usr/bin/env bash
# scripts/test runs its test suites, and scripts/package its compile jobs,
# JOBS at once, else CMAKE_BUILD_PARALLEL_LEVEL, else one per core, and both
# refuse a count that is not a positive number before doing anything; a
# failed step of scripts/package is named, and fails scripts/test. Each
# real script runs in a scratch tree of its own beside stand-ins for the
# scripts it calls, with stand-in cmake, cpack, ctest, mmdebstrap and nproc on
# PATH (recording their arguments), so nothing is installed, built or tested.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../.." && pwd)/scripts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bin=$scratch/bin
mkdir -p "$bin" "$scratch/tree-test/scripts" "$scratch/tree-package/scripts"
cp "$scripts/test" "$scripts/jobs.sh" "$scratch/tree-test/scripts/"
cp "$scripts/package" "$scripts/jobs.sh" "$scratch/tree-package/scripts/"
log=$scratch/commands.log
for tool in cmake ctest mmdebstrap; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$tool" "$log" >"$bin/$tool"
done
printf '#!/bin/sh\necho "cpack" >> "%s"\nexit 1\n' "$log" >"$bin/cpack" # ends scripts/package here
printf '#!/bin/sh\necho 13\n' >"$bin/nproc"
for stand_in in install-deps build tidy test-consumer package; do
  printf '#!/bin/sh\necho "%s" >> "%s"\n' "$stand_in" "$log" >"$scratch/tree-test/scripts/$stand_in"
done
printf '#!/bin/sh\n[ "$1" = start ] && : > "$2/env"\nexit 0\n' >"$scratch/tree-test/scripts/test-services"
chmod +x "$bin"/* "$scratch"/tree-*/scripts/*

failures=0
# check SCRIPT EXPECTED_STATUS EXPECTED_LINE [VAR=VALUE...]: EXPECTED_LINE is
# the recorded command that carries the job count (none: nothing may run).
check() {
  local script=$1 status=$2 expected=$3
  shift 3
  rm -f "$log"
  local got=0
  (cd "$scratch/tree-$script" && env -u JOBS -u CMAKE_BUILD_PARALLEL_LEVEL PATH="$bin:$PATH" "$@" "scripts/$script") \
    >/dev/null 2>"$scratch/err" || got=$?
  local line=
  [[ -z $expected ]] || line=$(grep -F -e "$expected" "$log" 2>/dev/null || true)
  if [[ $got != "$status" || $line != "$expected" ]]; then
    echo "FAIL $script $*: exit $got (expected $status), no line \"$expected\" in: $(cat "$log" 2>/dev/null)"
    cat "$scratch/err"
    failures=$((failures + 1))
  elif [[ -z $expected && -e $log ]]; then
    echo "FAIL $script $*: ran $(cat "$log") although the job count was refused"
    failures=$((failures + 1))
  fi
}

for count in "13" "3 JOBS=3" "5 CMAKE_BUILD_PARALLEL_LEVEL=5" "2 JOBS=2 CMAKE_BUILD_PARALLEL_LEVEL=5"; do
  read -r jobs vars <<<"$count"
  # shellcheck disable=SC2086 # the variables, one word each
  check test 0 "ctest --test-dir build/release --output-on-failure --no-tests=error --parallel $jobs" $vars
  # shellcheck disable=SC2086
  check package 1 "cmake --build build/package --parallel $jobs" $vars
done
for bad in JOBS=0 JOBS=many CMAKE_BUILD_PARALLEL_LEVEL=-1; do
  check test 2 "" "$bad"
  check package 2 "" "$bad"
done

# A failed step of scripts/package is named last, and fails scripts/test,
# which names it too (cpack fails here).
package_says=$(cd "$scratch/tree-package" && PATH="$bin:$PATH" scripts/package 2>&1 >/dev/null | tail -n 1) || true
if [[ $package_says != "package: FAILED in the step: Packaging (cpack -G DEB)" ]]; then
  echo "FAIL package with a failing cpack: its last line is \"$package_says\""
  failures=$((failures + 1))
fi
printf '#!/bin/sh\necho "package: FAILED in the step: lintian" >&2\nexit 1\n' >"$scratch/tree-test/scripts/package"
test_status=0
test_says=$(cd "$scratch/tree-test" && PATH="$bin:$PATH" scripts/test 2>&1) || test_status=$?
if [[ $test_status != 1 || $test_says != *"FAILED: the packages (scripts/package, in the step: lintian)"* ]]; then
  echo "FAIL test with a failing scripts/package: exit $test_status, output: $test_says"
  failures=$((failures + 1))
fi

((failures == 0)) && echo "every check passed"
((failures == 0))
