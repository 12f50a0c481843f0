#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev
  libvlc-dev vlc-plugin-base libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev libswresample-dev
  libasound2-dev libxcb-keysyms1-dev libxcb-xinput-dev libxcb-xtest0-dev qt6-svg-dev
  libgtest-dev libbenchmark-dev
  python3 ffmpeg xdg-utils file
  fonts-liberation fonts-dejavu-core fonts-wine fonts-wqy-microhei
)
if [[ "${1:-}" == "--tests" ]]; then
  # vlc-bin: VLC's stream output as the MMS server the tests play from.
  packages+=(clang-format vlc-bin pulseaudio pulseaudio-utils libasound2-plugins xvfb xdotool imagemagick procps openbox x11-utils desktop-file-utils appstream
             dbus python3-dbus python3-gi python3-xlib gir1.2-atspi-2.0 at-spi2-core)
fi
if [[ "${1:-}" == "--bench" ]]; then
  # Only what scripts/bench.sh adds: a sound server, ALSA's plugin to reach it, its client library;
  # mpv, the third player the shapes bench measures.
  packages=(pulseaudio pulseaudio-utils libasound2-plugins libpulse-dev mpv)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q -o DPkg::Lock::Timeout=300
$sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
