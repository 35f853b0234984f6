#!/usr/bin/env bash
# What an idle receiver costs: starts quellvane on a UDP port that nothing
# sends to, waits for it to settle, then counts over SECONDS the processor
# time it takes (percent of one core, from /proc/PID/stat) and each thread's
# voluntary context switches (wake-ups, from /proc/PID/task/*/status).
#
#   bash scripts/idle-cost.sh BUILD_DIR [SECONDS] [PORT]
#
# BUILD_DIR holds the built quellvane (build/rel). The video and audio go to
# the devices that discard them (QUELLVANE_VIDEO_DEVICE / _AUDIO_DEVICE may
# name others). Run it on processors other work leaves alone (taskset):
# every wake-up costs more on a busy machine.
set -euo pipefail
build="$(cd "${1:?usage: idle-cost.sh BUILD_DIR [SECONDS] [PORT]}" && pwd)"
seconds="${2:-30}"
port="${3:-47000}"
work="$(mktemp -d /tmp/qv-idle-XXXXXX)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$build/decoder/quellvane" "$work/quellvane"
cd "$work"
QUELLVANE_INSTANCE="idle$$" QUELLVANE_VIDEO_DEVICE="${QUELLVANE_VIDEO_DEVICE:-none}" \
  QUELLVANE_AUDIO_DEVICE="${QUELLVANE_AUDIO_DEVICE:-none}" ./quellvane /p "$port" > run.log 2>&1 &
pid=$!
sleep 5
kill -0 "$pid" 2>/dev/null || { echo "quellvane ended at start:"; tail -5 run.log; exit 1; }

# Per thread: id, name, voluntary switches, processor ticks.
snapshot() {
  for t in /proc/"$pid"/task/*; do
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' _ < "$t/comm")" \
      "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status")" "$(awk '{print $14 + $15}' "$t/stat")"
  done | sort
}
snapshot > before.txt
ticks0=$(awk '{print $14 + $15}' /proc/"$pid"/stat)
t0=$(date +%s.%N)
sleep "$seconds"
snapshot > after.txt
ticks1=$(awk '{print $14 + $15}' /proc/"$pid"/stat)
t1=$(date +%s.%N)
hz=$(getconf CLK_TCK)
elapsed=$(echo "$t1 - $t0" | bc -l)
printf 'processor: %.2f %% of one core over %.1f s\n' "$(echo "($ticks1 - $ticks0) * 100 / $hz / $elapsed" | bc -l)" \
  "$elapsed"
join before.txt after.txt | awk -v s="$elapsed" '
  { rate = ($6 - $3) / s; total += rate; printf "  %-16s %8.1f wake-ups/s\n", $2, rate }
  END { printf "  %-16s %8.1f wake-ups/s\n", "all threads", total }'
