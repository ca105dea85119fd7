# Sourced by the scripts that run the built parts (demo.sh, soak.sh, …): finds the
# quelbar tool, the two plug-ins and the network runtime for the build tree in $build,
# else where install put them. Sets tool, transmitter and receiver; exports
# QUELBAR_NDI_RUNTIME_DIR, and QUELBAR_NDI_INTERFACES=127.0.0.1 so that everything
# stays on this machine. Messages start with "$script_name:"; any part missing ends
# the calling script with exit code 1. Then makes the run's scratch folder $work and
# stops the background parts listed in $pids and removes $work when the script ends.
# write_state FILE JSON writes a plug-in's saved state for 'quelbar host run --state-in'.

# Absolute: a hosted plug-in given a relative runtime folder does not open the runtime.
[ -d "$build" ] && build="$(cd "$build" && pwd)"
tool="$build/tools/quelbar"
[ -x "$tool" ] || tool="$(command -v quelbar || true)"
[ -n "$tool" ] || { echo "$script_name: no quelbar tool in $build/tools or on PATH: build first (scripts/build.sh)" >&2; exit 1; }

# The plug-ins as built; the installed ones when the build tree has none.
find_bundle() {
  local found
  found="$(find "$build/plugins" -type d -name "$1.vst3" -path '*/VST3/*' 2>/dev/null | head -n 1)"
  for candidate in "$found" "$HOME/.vst3/$1.vst3" "/usr/local/lib/vst3/$1.vst3"; do
    if [ -n "$candidate" ] && [ -d "$candidate" ]; then echo "$candidate"; return; fi
  done
  echo "$script_name: plug-in '$1' not found in $build/plugins, ~/.vst3 or /usr/local/lib/vst3" >&2
  exit 1
}
transmitter="$(find_bundle "QUELBAR Transmitter")"
receiver="$(find_bundle "QUELBAR Receiver")"

# The runtime the plug-ins load: as chosen by the caller, else the one built with the
# plug-ins found above (an older installed one would not match them), else where
# install put it.
if [ -z "${QUELBAR_NDI_RUNTIME_DIR:-}" ]; then
  for dir in "$build/runtime" /usr/local/lib/NDI6 "$HOME/.local/lib/NDI6"; do
    if [ -f "$dir/libndi.so" ]; then QUELBAR_NDI_RUNTIME_DIR="$dir"; break; fi
  done
fi
[ -f "${QUELBAR_NDI_RUNTIME_DIR:-}/libndi.so" ] || { echo "$script_name: no libndi.so found: build and install first" >&2; exit 1; }
export QUELBAR_NDI_RUNTIME_DIR
export QUELBAR_NDI_INTERFACES=127.0.0.1
export QUELBAR_NDI_LOG="${QUELBAR_NDI_LOG:-quiet}"

work="$(mktemp -d "${TMPDIR:-/tmp}/quelbar-$script_name-XXXXXX")"
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

echo "$script_name: runtime      $QUELBAR_NDI_RUNTIME_DIR/libndi.so (discovery on loopback only)"
echo "$script_name: transmitter  $transmitter"
echo "$script_name: receiver     $receiver"

# A plug-in's saved state: 8 bytes of little-endian length, then its JSON.
write_state() {
  local text="$2" n=${#2}
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x\\x00\\x00\\x00\\x00' $((n & 255)) $((n >> 8 & 255)) \
    $((n >> 16 & 255)) $((n >> 24 & 255)))" >"$1"
  printf '%s' "$text" >>"$1"
}
