#!/usr/bin/env bash
# The one job count the scripts build, test, check and fuzz with: KORBALIN_JOBS when set, else every core (nproc).
# Sourced by test.sh, play.sh, fuzz.sh and tidy.sh, which read it as $korbalin_jobs.
korbalin_jobs=${KORBALIN_JOBS:-$(nproc)}
if ! [[ $korbalin_jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "KORBALIN_JOBS must be a whole number of jobs, 1 or more, not '$korbalin_jobs'" >&2
  exit 2
fi
# The scripts that the one at hand calls count with the same figure.
export KORBALIN_JOBS=$korbalin_jobs
