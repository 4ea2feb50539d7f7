#!/usr/bin/env bash
# Installs the Debian 12 packages the station needs to build, run and test.
# Idempotent: packages already present are left alone, and the package lists
# are refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite qttools5-dev qttools5-dev-tools
  qtmultimedia5-dev libqt5multimedia5-plugins libqt5svg5 qttranslations5-l10n
  libopencv-dev zlib1g-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  libdcmtk-dev orthanc dicom3tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  libgstreamer1.0-0
  fonts-noto-cjk fonts-wqy-microhei fonts-symbola
  poppler-utils python3 python3-docx python3-pdfminer unzip
  xdg-utils
  dpkg-dev desktop-file-utils file lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if ((EUID != 0)); then
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
