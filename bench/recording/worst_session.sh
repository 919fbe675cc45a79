#!/bin/sh
# A recording's finish at the edge of what a session accepts, beside a 1080p screen recording's: each case
# in its own process, so that its peak resident memory is its own (also shown by /usr/bin/time).
set -eu
cd "$(dirname "$0")/../.."
uptime
for case in BM_FinishScreen1080p BM_FinishWorstScaled BM_FinishWorstScaledNoise BM_FinishWorstFlat \
    BM_FinishWorstRows; do
    /usr/bin/time -f "$case: %e s wall, %M KB peak" build/korvane_bench --benchmark_filter="^$case/" "$@"
done
