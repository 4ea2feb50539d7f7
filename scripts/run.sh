#!/usr/bin/env bash
# Installs what is missing, builds, and starts the station in var/station/.
# Photos, videos and reports land in var/Orvik_windows/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
workdir="$root/var/station"
mkdir -p "$workdir"
if [[ ! -f "$workdir/station.ini" ]]; then
  cp "$root/config/station.ini" "$workdir/station.ini"
fi
cd "$workdir"
exec "$root/build/app/orvik-station" --workdir "$workdir" "$@"
