# shellcheck shell=bash
# The number of jobs the scripts run at once (compile jobs, test processes):
# JOBS, else CMAKE_BUILD_PARALLEL_LEVEL (CMake's own variable), else one per
# core. Sourced by scripts/build, scripts/test and scripts/package, so that
# JOBS=6 bounds each of them alike.

# Prints the count; a value that is not a positive number ends the calling
# script with status 2 before it has done anything.
job_count() {
  local jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
  if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) must be a number of jobs of at least 1, not \"$jobs\"" >&2
    exit 2
  fi
  echo "$jobs"
}
