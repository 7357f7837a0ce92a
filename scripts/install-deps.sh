#!/usr/bin/env bash
# Installs everything Kelvane needs to build, test and run on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake clang-format googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsqlite3-dev nettle-dev pkg-config pure-ftpd
  zip unzip 7zip arj arc nomarch lhasa jlha-utils unar gifsicle libjpeg-turbo-progs
  clamav clamav-daemon clamdscan tmux time procps curl
  gzip bzip2 xz-utils tar 7zip gcab
  dpkg-dev man-db groff-base lintian
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
