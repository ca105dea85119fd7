#!/usr/bin/env bash
# What one stream costs the machine, end to end, against a peer measured in the same run.
#
# One 2-channel 48 kHz stream over loopback, both ends at once, three ways:
#   tool      'quelbar send' and 'quelbar receive'
#   plug-ins  the Transmitter and the Receiver, each hosted headless at real-time pace
#             (the host's own work, making the tone and calling the plug-in, included)
#   peer      zita-j2n and zita-n2j on one JACK server with the dummy backend (jackd
#             included: it is their host)
# Each take runs ours (the tool, or the plug-ins) and the peer side by side, so that
# both meet the same machine: a virtual machine whose host takes its CPUs away now and
# then makes every stream's threads look busy for a second or two, the peer's as much
# as ours, and takes one after the other would compare one stream's calm against the
# other's bad moment. CPU is whole-process time from /proc (every thread, including
# threads that ended), over --seconds once both streams play, as a share of one core;
# each figure is the median of --runs takes, each ratio the median of the takes' own
# ratios. A line per take (on stderr) gives its figures and the busiest single second
# of each side. JACK's period, and the hosts' block, is the frame size up to 512
# samples. Ratios ours/peer, with their goals (<= 0.5 at 512 and 4096 samples, <= 1.0
# at 128). Then the idle cost of a Receiver with no stream (its discovery only: the
# threads of the plug-in and the network runtime, the host's left out).
#
# usage: scripts/cpu_benchmark.sh [--seconds S] [--runs N] [--frames "128 512 4096"]
#                                 [--build-dir DIR]
#        (30 s, 3 runs)
# Its table, with what it shows, is kept in docs/benchmarks.md.
set -euo pipefail
shopt -s inherit_errexit
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"
seconds=30
runs=3
frames="128 512 4096"
positive() { [[ "$1" =~ ^[1-9][0-9]*$ ]]; }
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) positive "${2:-}" || { echo "cpu_benchmark: --seconds expects a whole number" >&2; exit 2; }
               seconds="$2"; shift 2 ;;
    --runs) positive "${2:-}" || { echo "cpu_benchmark: --runs expects a whole number" >&2; exit 2; }
            runs="$2"; shift 2 ;;
    --frames) frames="${2:?--frames expects a list such as \"512 4096\"}"; shift 2 ;;
    --build-dir) build="${2:?--build-dir expects a value}"; shift 2 ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "cpu_benchmark: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
for frame in $frames; do
  positive "$frame" || { echo "cpu_benchmark: a frame size is a whole number, not '$frame'" >&2; exit 2; }
done
for program in jackd zita-j2n zita-n2j jack_connect jack_wait; do
  command -v "$program" >/dev/null ||
    { echo "cpu_benchmark: $program is missing (scripts/setup.sh installs jackd2 and zita-njbridge)" >&2; exit 1; }
done

script_name=cpu_benchmark
. "$root/scripts/quelbar_parts.sh"
# Real-time priority changes when threads run, not how much they run; without it the
# hosts also leave out their probe of the machine's stalls, which costs a little CPU.
export QUELBAR_REALTIME_THREADS=0
ticks_per_second="$(getconf CLK_TCK)"

# Whole-process CPU ticks of the processes given, summed.
process_ticks() {
  local sum=0 pid
  for pid in "$@"; do
    # Fields after the command name, which may hold spaces: utime and stime are the
    # 12th and 13th.
    local fields
    fields="$(sed 's/^.*) //' "/proc/$pid/stat")" || { echo "cpu_benchmark: process $pid ended early" >&2; exit 1; }
    sum=$((sum + $(echo "$fields" | awk '{ print $12 + $13 }')))
  done
  echo "$sum"
}

# Share of one core, in percent, that ours (the processes before the first "--"), the
# peer (those before the second, with jackd) and jackd (the rest) take over $seconds,
# and the largest share ours and the peer took in any one second of it, as
# "ours peer jackd ours_busiest peer_busiest".
measure_side_by_side() {
  local ours=() peer=() jack=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  while [ "$1" != -- ]; do peer+=("$1"); shift; done
  shift
  jack=("$@")
  peer+=("${jack[@]}")
  local o0 p0 j0 t0 o p j t o_prev p_prev t_prev busiest_o=0 busiest_p=0
  o0="$(process_ticks "${ours[@]}")" p0="$(process_ticks "${peer[@]}")" j0="$(process_ticks "${jack[@]}")"
  t0="$(date +%s.%N)"
  o_prev=$o0 p_prev=$p0 t_prev=$t0
  for _ in $(seq "$seconds"); do
    sleep 1
    o="$(process_ticks "${ours[@]}")" p="$(process_ticks "${peer[@]}")" t="$(date +%s.%N)"
    read -r busiest_o busiest_p < <(awk -v hz="$ticks_per_second" -v a="$t_prev" -v b="$t" \
      -v o=$((o - o_prev)) -v p=$((p - p_prev)) -v bo="$busiest_o" -v bp="$busiest_p" 'BEGIN {
        dt = b - a; so = 100 * o / hz / dt; sp = 100 * p / hz / dt
        printf "%.2f %.2f\n", (so > bo ? so : bo), (sp > bp ? sp : bp) }')
    o_prev=$o p_prev=$p t_prev=$t
  done
  j="$(process_ticks "${jack[@]}")"
  awk -v o=$((o - o0)) -v p=$((p - p0)) -v j=$((j - j0)) -v hz="$ticks_per_second" -v a="$t0" -v b="$t" \
    -v bo="$busiest_o" -v bp="$busiest_p" 'BEGIN {
      d = hz * (b - a); printf "%.2f %.2f %.2f %.2f %.2f", 100 * o / d, 100 * p / d, 100 * j / d, bo, bp }'
}

# Waits (up to 30 s) until process $1 has a thread named $2: a receiving side that has
# connected, a JACK client that runs.
wait_for_thread() {
  local pid="$1" name="$2" waited=0
  until grep -qx "$name" /proc/"$pid"/task/*/comm 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "cpu_benchmark: process $pid ended before '$name' ran" >&2; return 1; }
    [ "$waited" -lt 300 ] || { echo "cpu_benchmark: no '$name' thread in process $pid within 30 s" >&2; return 1; }
    sleep 0.1; waited=$((waited + 1))
  done
  sleep 1 # the stream's first second: buffers filling, loops settling
}

# Asks the processes given to end, and ends those still there after 10 s: a JACK client
# can hang in its shutdown, and a take must never wait for ever.
stop() {
  local pid waited=0
  for pid in "$@"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# Each take runs in a subshell of its own, whose processes the script's clean-up does not
# see: it stops them itself, also when it gives up half-way.
end_take() {
  stop "${pids[@]}"
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
period_for() { echo $(($1 < 512 ? $1 : 512)); }

# Starts the peer for a frame size: sets peer_pids (zita-j2n, zita-n2j) and jack_pid.
start_peer() {
  local frame="$1" period server="quelbar-cpu-$$" port=$((30000 + $$ % 20000))
  period="$(period_for "$frame")"
  jackd --no-realtime --name "$server" -d dummy -r 48000 -p "$period" -C 2 -P 2 >"$work/jackd.log" 2>&1 &
  jack_pid=$!
  pids+=("$jack_pid")
  jack_wait --server "$server" --wait --timeout 30 >/dev/null 2>&1 ||
    { cat "$work/jackd.log" >&2; echo "cpu_benchmark: JACK's dummy server did not start" >&2; exit 1; }
  zita-n2j --jserv "$server" --chan 1,2 127.0.0.1 "$port" >/dev/null 2>&1 &
  local n2j=$!
  zita-j2n --jserv "$server" --chan 2 127.0.0.1 "$port" >/dev/null 2>&1 &
  local j2n=$!
  peer_pids=("$j2n" "$n2j")
  pids+=("${peer_pids[@]}")
  # The sender sends what the dummy card captures, as ours send their tone.
  local waited=0
  until JACK_DEFAULT_SERVER="$server" jack_connect system:capture_1 zita-j2n:in_1 2>/dev/null &&
        JACK_DEFAULT_SERVER="$server" jack_connect system:capture_2 zita-j2n:in_2 2>/dev/null; do
    [ "$waited" -lt 300 ] || { echo "cpu_benchmark: zita-j2n did not appear on the JACK server" >&2; exit 1; }
    sleep 0.1; waited=$((waited + 1))
  done
}

# Starts 'quelbar send' and 'quelbar receive': sets our_pids once the stream plays.
start_tool() {
  local frame="$1" name="QUELBAR CPU $$ tool $1"
  "$tool" send --name "$name" --frame "$frame" --seconds 3600 >/dev/null 2>&1 &
  local sender=$!
  "$tool" receive "$name" --wait 30 --seconds 3600 >/dev/null 2>&1 &
  local receiver=$!
  our_pids=("$sender" "$receiver")
  pids+=("${our_pids[@]}")
  wait_for_thread "$receiver" qlbr-receive
}

# Starts the two plug-ins, each in a host: sets our_pids once the stream plays.
start_plugins() {
  local frame="$1" block name="QUELBAR CPU $$ plug-ins $1"
  block="$(period_for "$frame")"
  write_state "$work/transmitter.state" "{\"dev_name\":\"$name\",\"ndi_latency\":$frame,\"is_muted\":false,\"volume\":0.0}"
  "$tool" host run "$transmitter" --realtime --block "$block" --seconds 3600 \
    --state-in "$work/transmitter.state" >/dev/null 2>&1 &
  local sender=$!
  pids+=("$sender")
  "$tool" receive "$name" --wait 30 --seconds 1 >/dev/null 2>&1 ||
    { echo "cpu_benchmark: the hosted Transmitter's stream did not appear" >&2; exit 1; }
  "$tool" host run "$receiver" --realtime --block "$block" --seconds 3600 --name "$name" >/dev/null 2>&1 &
  local receiving=$!
  our_pids=("$sender" "$receiving")
  pids+=("$receiving")
  wait_for_thread "$receiving" qlbr-receive
}

# One take: ours ("tool" or "plugins") and the peer side by side; prints what
# measure_side_by_side does.
side_by_side_take() {
  local kind="$1" frame="$2" peer_pids=() jack_pid our_pids=()
  pids=()
  trap end_take EXIT
  start_peer "$frame"
  "start_$kind" "$frame"
  measure_side_by_side "${our_pids[@]}" -- "${peer_pids[@]}" -- "$jack_pid"
  stop "${our_pids[@]}"
  stop "${peer_pids[@]}"
  stop "$jack_pid"
}

idle_take() {
  pids=()
  trap end_take EXIT
  "$tool" host run "$receiver" --realtime --block 512 --seconds 3600 >/dev/null 2>&1 &
  local host=$!
  pids+=("$host")
  wait_for_thread "$host" qlbr-discovery
  # Only the threads of the plug-in and of the runtime (named qlbr-… and ndi_…).
  local before after start end
  plugin_ticks() {
    local sum=0 task
    for task in /proc/"$host"/task/*; do
      case "$(cat "$task/comm" 2>/dev/null)" in
        qlbr-*|ndi_*) sum=$((sum + $(sed 's/^.*) //' "$task/stat" | awk '{ print $12 + $13 }'))) ;;
      esac
    done
    echo "$sum"
  }
  before="$(plugin_ticks)"; start="$(date +%s.%N)"
  sleep "$seconds"
  after="$(plugin_ticks)"; end="$(date +%s.%N)"
  stop "$host"
  awk -v t=$((after - before)) -v hz="$ticks_per_second" -v a="$start" -v b="$end" \
    'BEGIN { printf "%.2f", 100 * t / hz / (b - a) }'
}

echo "cpu_benchmark: $runs runs of $seconds s per frame size, 48 kHz stereo, loopback" >&2
echo
echo "End-to-end CPU of one stream, both ends, % of one core (median of $runs takes of $seconds s, each"
echo "with the peer side by side; peer: zita-j2n + zita-n2j + jackd, jackd's share apart; ratios:"
echo "the median of the takes' own)"
printf '%-7s %-7s %9s %9s %9s %9s %10s %14s  %s\n' frame period tool plug-ins peer jackd tool/peer plug-ins/peer goal
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
for frame in $frames; do
  tool_runs="" plugin_runs="" peer_runs="" jack_runs="" tool_ratios="" plugin_ratios=""
  for run in $(seq "$runs"); do
    for kind in tool plugins; do
      take="$(side_by_side_take "$kind" "$frame")"
      read -r ours peer jack busiest_ours busiest_peer <<<"$take"
      peer_runs+=" $peer" jack_runs+=" $jack"
      if [ "$kind" = tool ]; then
        tool_runs+=" $ours" tool_ratios+=" $(ratio "$ours" "$peer")"
      else
        plugin_runs+=" $ours" plugin_ratios+=" $(ratio "$ours" "$peer")"
      fi
      label="$([ "$kind" = tool ] && echo tool || echo plug-ins)"
      echo "cpu_benchmark: frame $frame, run $run: $label ${ours}% beside the peer's ${peer}% (busiest second: ${busiest_ours}% and ${busiest_peer}%)" >&2
    done
  done
  goal="$([ "$frame" -le 128 ] && echo "<= 1.0x" || echo "<= 0.5x")"
  awk -v f="$frame" -v p="$(period_for "$frame")" -v o="$(echo "$tool_runs" | median)" \
    -v h="$(echo "$plugin_runs" | median)" -v z="$(echo "$peer_runs" | median)" -v j="$(echo "$jack_runs" | median)" \
    -v ro="$(echo "$tool_ratios" | median)" -v rh="$(echo "$plugin_ratios" | median)" -v g="$goal" 'BEGIN {
    printf "%-7s %-7s %8.2f%% %8.2f%% %8.2f%% %8.2f%% %9.2fx %13.2fx  %s\n", f, p, o, h, z, j, ro, rh, g }'
done
idle_runs=""
for run in $(seq "$runs"); do idle_runs+=" $(idle_take)"; done
printf 'Idle Receiver, no stream (discovery only): %.2f%% of one core (goal <= 0.10%%; one clock tick in %s s is %.2f%%)\n' \
  "$(echo "$idle_runs" | median)" "$seconds" "$(awk -v s="$seconds" -v hz="$ticks_per_second" 'BEGIN { print 100 / hz / s }')"
