#!/usr/bin/env bash
# Installs what the build, the tests and the main job need on a Debian machine (Debian's packages only).
set -euo pipefail
pkgs=(cmake make g++ python3 googletest libgtest-dev libgmock-dev libbenchmark-dev
      g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine wine64
      clang libclang-rt-14-dev lame twolame ffmpeg mpg123 sox time espeak-ng pingus-data
      xvfb imagemagick gstreamer1.0-plugins-good)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi
