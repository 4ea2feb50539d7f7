#!/usr/bin/env bash
# Live view before and after the live stage, side by side: for each case the window of
# the commit before the stage and the current one run one after the other under the
# same virtual X server. Usage:
#   bench/live/run.sh [seconds per case] [before commit]
# The before tree is built once in /tmp/live-before (the benchmark source copied in).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
before_commit=${2:-8122d10^}
before=/tmp/live-before
work=/tmp/live-bench

if [[ ! -x $before/build/bench/bench_live ]]; then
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
for camera in pattern:1920x1080@60 pattern:3840x2160@30; do
  for adjust in defaults all; do
    # The machine is shared: each pair waits (at most 30 s) for the load to settle.
    for _ in $(seq 6); do
      awk '{exit !($1 < 1.5)}' /proc/loadavg && break
      sleep 5
    done
    echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
    for side in before after; do
      program=$before/build/bench/bench_live
      [[ $side == after ]] && program=$root/build/bench/bench_live
      printf '%-6s ' "$side"
      DISPLAY=:196 timeout 120 nice -n "$boost" "$program" --camera "$camera" --adjust "$adjust" \
        --seconds "$seconds" 2>/dev/null | tail -1
    done
  done
done
echo "load after: $(uptime)"
