#!/usr/bin/env bash
# Starts the built program in a scratch working directory on the offscreen
# platform, checks what start-up created, then ends it.
set -euo pipefail
program=$1
source_dir=$2

scratch=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/station"
cp "$source_dir/config/station.ini" "$scratch/station/"
cd "$scratch/station"

QT_QPA_PLATFORM=offscreen ORVIK_CAMERAS="Scope=pattern:160x120@15" "$program" --workdir "$scratch/station" >"$scratch/log" 2>&1 &
pid=$!

for _ in $(seq 1 100); do
  if [[ -f password.txt && -f language.txt && -d ../Orvik_windows/Image && -d ../Orvik_windows/Video ]]; then
    break
  fi
  sleep 0.1
done

fail() { echo "FAIL: $*"; cat "$scratch/log"; exit 1; }
[[ -f password.txt ]] || fail "password.txt not created"
[[ -f language.txt ]] || fail "language.txt not created"
[[ -d ../Orvik_windows/Image ]] || fail "photo folder not created"
[[ -d ../Orvik_windows/Video ]] || fail "video folder not created"
[[ ! -s password.txt && ! -s language.txt ]] || fail "line files are not empty"
[[ ! -e ../Orvik_windows/report ]] || fail "report folder created at start-up"
# Patients' data is for the station's user only.
for path in ../Orvik_windows ../Orvik_windows/Image ../Orvik_windows/Video; do
  [[ $(stat -c %a "$path") == 700 ]] || fail "$path is $(stat -c %a "$path"), not 700"
done
for path in password.txt language.txt; do
  [[ $(stat -c %a "$path") == 600 ]] || fail "$path is $(stat -c %a "$path"), not 600"
done
# Still running: the login window keeps the event loop alive.
sleep 1
kill -0 "$pid" 2>/dev/null || fail "program ended on its own"
# SIGTERM (logout, shutdown) ends it as closing its window does: a normal exit,
# within 3 s (tests/exit covers a hung archive, worklist and camera).
kill -TERM "$pid"
for _ in $(seq 1 30); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 3 s after SIGTERM"
status=0
wait "$pid" 2>/dev/null || status=$?
[[ $status == 0 ]] || fail "SIGTERM ended the program with status $status"
grep -q '收到终止信号: 15' "$scratch/log" || fail "SIGTERM not handled"
echo "smoke: start-up created the line files and storage folders"
