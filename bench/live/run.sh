#!/usr/bin/env bash
# Live view before and after the live stage, side by side: for each case the window of
# the commit before the stage and the current one run one after the other under the
# same virtual X server. Usage:
#   bench/live/run.sh [seconds per case] [rounds] [before commit]
# The before tree is built once in /tmp/live-before (the benchmark source copied in).
# LIVE_BENCH_BEFORE=path/to/bench_live takes an already built program as "before" instead,
# and LIVE_BENCH_CASES="pattern:3840x2160@30/all ..." limits the cases.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
rounds=${2:-3}
before_commit=${3:-8122d10^}
before=/tmp/live-before
work=/tmp/live-bench

before_program=${LIVE_BENCH_BEFORE:-$before/build/bench/bench_live}
cases=${LIVE_BENCH_CASES:-"pattern:1920x1080@60/defaults pattern:1920x1080@60/all pattern:3840x2160@30/defaults pattern:3840x2160@30/all"}
if [[ ! -x $before_program ]]; then
  rm -rf "$before"
  git clone -q "$root" "$before"
  git -C "$before" checkout -q "$(git -C "$root" rev-parse "$before_commit")"
  mkdir -p "$before/bench/live"
  cp "$root/bench/live/LiveBench.cpp" "$before/bench/live/"
  echo "orvik_bench(live orvik_ui)" >>"$before/bench/CMakeLists.txt"
  cmake -S "$before" -B "$before/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$before/build" -j2 --target bench_live >/dev/null
fi
cmake --build "$root/build" -j2 --target bench_live >/dev/null

mkdir -p "$work/station"
Xvfb :196 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb' EXIT
sleep 1
cd "$work/station"
# On a machine shared with other people's builds (all at nice 0), both programs may run
# a few levels up, as the only program of a real station would not share its cores.
boost=${LIVE_BENCH_NICE:-0}
echo "load before: $(uptime)"
results=$work/results.txt
: >"$results"
for round in $(seq "$rounds"); do
for case in $cases; do
  camera=${case%/*}
  adjust=${case#*/}
    # The machine is shared: each pair waits (at most 30 s) for the load to settle.
    for _ in $(seq 6); do
      awk '{exit !($1 < 1.5)}' /proc/loadavg && break
      sleep 5
    done
    echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
    for side in before after; do
      program=$before_program
      [[ $side == after ]] && program=$root/build/bench/bench_live
      line=$(DISPLAY=:196 timeout 120 nice -n "$boost" "$program" --camera "$camera" \
        --adjust "$adjust" --seconds "$seconds" 2>/dev/null | tail -1)
      printf '%-6s %s\n' "$side" "$line" | tee -a "$results"
    done
done
done
# The median of the rounds, per side and case.
python3 - "$results" <<'PY'
import re, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\w+) +(\S+) (\S+) shown ([\d.]+) fps, timer median ([\d.]+) p99 ([\d.]+) "
                 r"max ([\d.]+) ms, capture ([\d.]+) fps", line)
    if m:
        rows.setdefault((m[2], m[3], m[1]), []).append([float(v) for v in m.groups()[3:]])
print("| camera | adjustments | side | shown fps | timer median / p99 / max (ms) | capture fps |")
print("|---|---|---|---|---|---|")
for (camera, adjust, side), runs in rows.items():
    med = [statistics.median(column) for column in zip(*runs)]
    print(f"| {camera.split(':')[1]} | {adjust} | {side} | {med[0]:.1f} | "
          f"{med[1]:.1f} / {med[2]:.1f} / {med[3]:.1f} | {med[4]:.1f} |")
PY
echo "load after: $(uptime)"
