#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package that building, testing and benchmarking Velmora needs; packages
# already installed are skipped. Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev libexiv2-dev
  libimage-exiftool-perl
  qt6-base-dev fonts-dejavu-core
  libjpeg-turbo-progs
  xvfb xauth x11-apps imagemagick graphicsmagick libvips-tools
  libtiff-dev
  liblcms2-dev liblcms2-utils icc-profiles-free python3-pil python3-skimage
  dpkg-dev desktop-file-utils appstream help2man groff-base bash-completion zsh fish at-spi2-core python3-pyatspi dbus x11-utils
  libheif-dev libwebp-dev libtiff-dev libgif-dev libjxl-dev libraw-dev libimagequant-dev
  libheif-examples webp libtiff-tools gifsicle libjxl-tools libraw-bin libavif-bin
  parallel
  libspng-dev
  libdeflate-dev
  slurm-wlm munge lintian debootstrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
