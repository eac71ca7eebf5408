#!/usr/bin/env bash
# Installs every system package Torvel needs to build, run and test on Debian 12.
# Idempotent and non-interactive. Run it as root or as a user who may use sudo: it asks sudo
# for root itself only when not root.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: needs root: run it as root (there is no sudo here)" >&2
    exit 1
  fi
  exec sudo -E "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-odbc libqt6sql6-psql
  qt6-serialport-dev qt6-multimedia-dev qt6-l10n-tools qt6-tools-dev-tools
  qt6-qpa-plugins qt6-translations-l10n libqt6svg6 libgl-dev libxkbcommon-dev
  libsodium-dev libxlsxwriter-dev
  unixodbc unixodbc-dev odbc-postgresql libsqliteodbc sqlite3
  postgresql postgresql-client
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
  libgstrtspserver-1.0-dev
  libzip-dev libfreexl-dev
  ccache dpkg-dev file desktop-file-utils mmdebstrap
  fonts-noto-cjk socat xvfb xauth imagemagick x11-utils xdotool
  python3 python3-xlwt
  libhttp-parser-dev qt6-websockets-dev prometheus python3-selenium chromium chromium-driver openssl
  keepalived iputils-arping iproute2
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
