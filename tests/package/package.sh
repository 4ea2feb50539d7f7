#!/usr/bin/env bash
# Builds the Debian package from the build tree, has lintian check it (any error or
# warning fails), unpacks it into a scratch root, checks its files, desktop entry,
# changelog and manual page, then starts the unpacked program from an empty home on
# the offscreen platform: it must set up its per-user folder there and write nothing
# beside itself or in the folder it was started from.
set -euo pipefail
cpack=$1
build_dir=$2
source_dir=$3
version=$4

if ! command -v dpkg-deb >/dev/null; then
  echo "SKIP: dpkg-deb is missing (Debian's dpkg), so the package cannot be built or unpacked"
  exit 77
fi

scratch=$(mktemp -d /tmp/orvik-package.XXXXXX)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$scratch"/*.log; do [[ -f $log ]] && { echo "--- $log"; tail -n 40 "$log"; }; done
  exit 1
}
for tool in desktop-file-validate dpkg-shlibdeps dpkg-parsechangelog file lintian man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# The package, built from what the build tree holds.
(cd "$build_dir" && "$cpack" -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
  fail "cpack -G DEB failed"
# The program's version and the Debian revision of the changelog's top entry.
debs=("$scratch/out"/orvik-station_"${version}"-*_"$(dpkg --print-architecture)".deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "no orvik-station_${version}-*.deb made: $(ls "$scratch/out")"
deb=${debs[0]}
package_version=$(dpkg-deb -f "$deb" Version)

lintian --fail-on error,warning --tag-display-limit 0 --display-info "$deb" >"$scratch/lintian.log" 2>&1 ||
  fail "lintian reports errors or warnings"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt5widgets5 libqt5multimedia5 libopencv-videoio libqt5multimedia5-plugins \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good fonts-noto-cjk; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

sizes=(16 22 24 32 48 64 128 256 512)
expected=(./usr/bin/orvik-station ./usr/share/applications/orvik-station.desktop
  ./usr/share/orvik-station/station.ini ./usr/share/man/man1/orvik-station.1.gz
  ./usr/share/doc/orvik-station/copyright ./usr/share/doc/orvik-station/changelog.Debian.gz
  ./usr/share/lintian/overrides/orvik-station)
for side in "${sizes[@]}"; do
  expected+=("./usr/share/icons/hicolor/${side}x${side}/apps/orvik-station.png")
done
diff <(printf '%s\n' "${expected[@]}" | sort) \
  <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort) >"$scratch/files.log" ||
  fail "file list differs from the expected one (< expected, > packaged)"

root="$scratch/root"
dpkg -x "$deb" "$root"
desktop="$root/usr/share/applications/orvik-station.desktop"
desktop-file-validate "$desktop" >"$scratch/desktop.log" 2>&1 || fail "desktop entry invalid"
[[ ! -s "$scratch/desktop.log" ]] || fail "desktop-file-validate complained"
for line in '^Type=Application$' '^Exec=orvik-station$' '^Icon=orvik-station$' '^Name=.+' \
  '^Name\[zh_CN\]=.+' '^Comment=.+' '^Comment\[zh_CN\]=.+' '^Categories=.*MedicalSoftware;'; do
  grep -Eq "$line" "$desktop" || fail "desktop entry has no line matching $line"
done
for side in "${sizes[@]}"; do
  icon="$root/usr/share/icons/hicolor/${side}x${side}/apps/orvik-station.png"
  file -b "$icon" | grep -q "PNG image data, $side x $side" || fail "$icon: $(file -b "$icon")"
done
cmp -s "$root/usr/share/orvik-station/station.ini" "$source_dir/config/station.ini" ||
  fail "the packaged station.ini is not the factory one"
[[ -x "$root/usr/bin/orvik-station" ]] || fail "program not executable"

doc="$root/usr/share/doc/orvik-station"
changelog_version=$(zcat "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l- -SVersion)
[[ $changelog_version == "$package_version" ]] ||
  fail "changelog's top entry is $changelog_version, the package is $package_version"

# Help and version need no screen. The manual page and --help list the same options.
program="$root/usr/bin/orvik-station"
[[ $(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version) == "orvik-station $version" ]] ||
  fail "--version does not print orvik-station $version"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help >"$scratch/help.txt" 2>"$scratch/help.log" ||
  fail "--help failed"
MANWIDTH=200 man -l -P cat "$root/usr/share/man/man1/orvik-station.1.gz" >"$scratch/man.txt" 2>"$scratch/man.log" ||
  fail "the manual page does not render"
options_in() { { grep -oE -- '(^|[ ,])--?[A-Za-z?][A-Za-z-]*' || true; } | tr -d ' ,' | sort -u; }
{ grep -E '^  +-' "$scratch/help.txt" || true; } | sed -E 's/  +[^ -].*$//' | options_in >"$scratch/help-options.txt"
sed -n '/^OPTIONS$/,/^[A-Z]/p' "$scratch/man.txt" | { grep -E '^ {7}-' || true; } | options_in >"$scratch/man-options.txt"
grep -qx -- --workdir "$scratch/help-options.txt" || fail "--help does not list --workdir: $(cat "$scratch/help.txt")"
diff "$scratch/help-options.txt" "$scratch/man-options.txt" >"$scratch/options.log" ||
  fail "the manual page and --help list different options (< --help, > manual page)"
for topic in station.ini password.txt language.txt Orvik_windows ORVIK_CAMERAS XDG_DATA_HOME; do
  grep -q "$topic" "$scratch/man.txt" || fail "the manual page does not mention $topic"
done

# The unpacked program, found on PATH and started from an empty folder. Each run
# gets its own empty home; the first names its data folder, the second does not.
find "$root" -printf '%p %s %T@\n' | sort >"$scratch/root-before.txt"
start_and_check() {
  local home=$1 data=$2
  local here="$scratch/elsewhere"
  mkdir -p "$home" "$here"
  (cd "$here" && exec env -u XDG_DATA_HOME HOME="$home" ${XDG_DATA_HOME_FOR_RUN:+XDG_DATA_HOME="$XDG_DATA_HOME_FOR_RUN"} \
    PATH="$root/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen ORVIK_CAMERAS="Scope=pattern:160x120@15" \
    orvik-station) >"$scratch/run.log" 2>&1 &
  pid=$!
  local station="$data/orvik-station/station" storage="$data/orvik-station/Orvik_windows"
  for _ in $(seq 1 300); do
    [[ -f $station/password.txt && -f $station/language.txt && -d $storage/Image && -d $storage/Video ]] &&
      break
    kill -0 "$pid" 2>/dev/null || fail "program ended on its own"
    sleep 0.1
  done
  [[ -f $station/station.ini ]] || fail "no station.ini in $station"
  cmp -s "$station/station.ini" "$source_dir/config/station.ini" || fail "station.ini is not the factory one"
  [[ -f $station/password.txt && -f $station/language.txt ]] || fail "line files not created in $station"
  [[ -d $storage/Image && -d $storage/Video ]] || fail "storage folders not created in $storage"
  sleep 1
  kill -0 "$pid" 2>/dev/null || fail "program ended on its own"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  [[ -z $(ls -A "$here") ]] || fail "files written in the folder it was started from: $(ls -A "$here")"
}
XDG_DATA_HOME_FOR_RUN="$scratch/xdg" start_and_check "$scratch/home1" "$scratch/xdg"
[[ ! -e "$scratch/home1/.local/share/orvik-station" ]] || fail "XDG_DATA_HOME was not followed"
XDG_DATA_HOME_FOR_RUN= start_and_check "$scratch/home2" "$scratch/home2/.local/share"

find "$root" -printf '%p %s %T@\n' | sort | diff "$scratch/root-before.txt" - >"$scratch/root.log" ||
  fail "files written beside the program"
echo "package: $(basename "$deb") installs its files and runs from an empty home"
