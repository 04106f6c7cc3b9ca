#!/usr/bin/env bash
# Where a generation's time goes: the median, over RUNS runs of a process each, of its three
# phases, on all cores and on one, for the tables that bench/compare.sh made.
#
#   bench/phases.sh [CASE...]      cases as bench/compare.sh's: utf8 (default), gbk, large, all
#   RUNS=11 bench/phases.sh all
#
# index:   the content table read, decoded and indexed; on several cores the code table is read
#          and decoded beside it;
# join:    the code table's lines looked up, formatted and written, and the result renamed into
#          place (the code table read and decoded first, on one core);
# release: the index and the content table's text given back.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${DIALOG_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" libbenchmark-dev
build bench >/dev/null

readonly runs=${RUNS:-7}
readonly tool=$PWD/build/bench/bench/phase_times

cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(utf8)
[ "${cases[0]}" = all ] && cases=(utf8 gbk large)

echo "$(date -u +%Y-%m-%d), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), median of $runs runs"
for name in "${cases[@]}"; do
  dir=build/bench/$name
  if [ ! -s "$dir/code.txt" ]; then
    echo "No tables for $name: run bench/compare.sh $name first" >&2
    exit 1
  fi
  echo
  echo "$name:"
  echo
  echo "| threads | index | join | release | total |"
  echo "|---|---:|---:|---:|---:|"
  for threads in 0 1; do
    for ((run = 0; run < runs; ++run)); do
      rm -f "$dir/phases.out"
      sync
      "$tool" "$threads" "$dir/content.txt" "$dir/code.txt" "$dir/phases.out"
    done | python3 -c '
import statistics, sys
runs = [list(map(float, line.split())) for line in sys.stdin]
phases = [statistics.median(column) for column in zip(*runs)]
print("| %s | %s | %.0f ms |" % (sys.argv[1], " | ".join("%.0f ms" % p for p in phases), sum(phases)))
' "$([ "$threads" = 0 ] && echo all || echo "$threads")"
    rm -f "$dir/phases.out"
  done
done
