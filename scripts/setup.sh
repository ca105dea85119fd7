#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a Debian 12 machine.
# Ardour (7.3, bookworm's) is the DAW the plug-ins are tested in (ctest -L daw);
# zita-njbridge on JACK's dummy backend is the peer the CPU benchmark measures beside ours.
# lilv-utils (lv2ls, lv2info) and jalv read and run the LV2 bundles as other LV2 hosts do;
# the JACK headers build the standalone apps' JACK support, jack-capture records them.
# Idempotent: when every package is present it only checks and returns.
# JUCE 8 is taken from Debian's trixie suite, pinned low so nothing else moves to trixie.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

BOOKWORM_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache clang clang-format libclang-rt-14-dev
  nlohmann-json3-dev libsoxr-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils iproute2
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  libfreetype-dev libfontconfig-dev libasound2-dev libcurl4-openssl-dev libgl-dev
  fonts-dejavu-core
  ardour
  jackd2 zita-njbridge
  libjack-jackd2-dev lilv-utils jalv jack-capture
)
TRIXIE_PACKAGES=(juce-modules-source juce-modules-source-data libbz2-dev)

missing=()
for p in "${BOOKWORM_PACKAGES[@]}" "${TRIXIE_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"

if [ ! -f /etc/apt/sources.list.d/quelbar-trixie.sources ]; then
  $SUDO tee /etc/apt/sources.list.d/quelbar-trixie.sources >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
if [ ! -f /etc/apt/preferences.d/quelbar-trixie ]; then
  $SUDO tee /etc/apt/preferences.d/quelbar-trixie >/dev/null <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: 100
PIN
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -q --no-install-recommends "${BOOKWORM_PACKAGES[@]}"
$SUDO apt-get install -y -q --no-install-recommends -t trixie "${TRIXIE_PACKAGES[@]}"
echo "setup: done"
