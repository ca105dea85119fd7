#!/usr/bin/env bash
# The README's pictures: a transmitter plug-in sends a tone to a receiver plug-in in
# one process, both windows open with their meters moving; each window is rendered at
# twice its size, and once more with its list open, to PNG files in docs/pictures (or
# the folder given). Builds with the tests first; the windows need a virtual X server.
# Everything stays on this machine: discovery uses loopback only.
#
# usage: scripts/screenshots.sh [folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"
folder="$(realpath -m "${1:-$root/docs/pictures}")"

bash "$root/scripts/build.sh" -DQUELBAR_BUILD_TESTS=ON
mkdir -p "$folder"
QUELBAR_NDI_INTERFACES=127.0.0.1 QUELBAR_SCREENSHOT_DIR="$folder" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/plugin/editors/editor_tests" --gtest_filter='editor_screenshots.*' --gtest_brief=1
echo "screenshots: $(cd "$folder" && ls ./*.png | tr '\n' ' ')in $folder"
