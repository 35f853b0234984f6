#!/usr/bin/env bash
# Plays a looped stream file live over loopback into quellvane for a set
# time, with the sender's loss, reordering and duplication and optionally a
# flood of garbage datagrams on the same port, and samples the decoder every
# 30 seconds: its memory (VmRSS), the packets and bytes its jitter buffer
# holds, the packets FEC restored and those it could not.
#
#   scripts/soak.sh [options] OUT_DIR
#     -b DIR      build with quellvane and quellvane-writer (default build/release)
#     -t SECONDS  length of the run (default 600)
#     -l P -r P -d P   loss, reordering, duplication (default 0.05 0.01 0.01)
#     -f FEC      the stream's FEC (default erasure:10,4)
#     -z WxH      picture size (default 640x360); -n FRAMES (default 750)
#     -F AT:SECONDS:COUNT  a garbage flood starting AT seconds into the run
#     -c CPUS     run the decoder on these processors (taskset list)
#     -y          record the pictures (QUELLVANE_VIDEO_DEVICE=y4m, unpaced so
#                 that each decoded picture is presented once) and count the
#                 stream's pictures that were never shown (needs room: a
#                 picture a frame)
#
# Writes OUT_DIR/stream.rvxq (kept for the next run of the same options),
# decoder.log, sender.log, samples.txt and prints a summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
seconds=600 loss=0.05 reorder=0.01 dup=0.01 fec=erasure:10,4 size=640x360 frames=750
flood="" cpus="" record=0
while getopts "b:t:l:r:d:f:z:n:F:c:y" opt; do
  case $opt in
    b) build=$(cd "$OPTARG" && pwd) ;;
    t) seconds=$OPTARG ;;
    l) loss=$OPTARG ;;
    r) reorder=$OPTARG ;;
    d) dup=$OPTARG ;;
    f) fec=$OPTARG ;;
    z) size=$OPTARG ;;
    n) frames=$OPTARG ;;
    F) flood=$OPTARG ;;
    c) cpus=$OPTARG ;;
    y) record=1 ;;
    *) sed -n '2,22p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $# == 1 ]] || { sed -n '2,22p' "$0" >&2; exit 2; }
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)
writer=$build/tools/quellvane-writer
cp "$build/decoder/quellvane" "$out/quellvane"

stream_args="--pattern moving --frames $frames --size $size --audio gsm --audio-rate 48000 --fec $fec"
recon=()
((record)) && recon=(--recon "$out/recon.y4m")
if [[ ! -f $out/stream.rvxq || $(cat "$out/stream.args" 2>/dev/null) != "$stream_args $record" ]]; then
  # shellcheck disable=SC2086
  "$writer" stream --out "$out/stream.rvxq" "${recon[@]}" $stream_args >/dev/null
  echo "$stream_args $record" >"$out/stream.args"
fi

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
video=none pacing=on
((record)) && video=y4m:out.y4m pacing=off
rm -f "$out/qvn_mplayer.xml" "$out/qvp_log.txt" "$out/out.y4m"
cd "$out"
# The detailed log (/log2) writes each FEC group that could not be restored
# yet, and each one restored, to qvp_log.txt: the summary counts the groups
# that never were.
launch=()
[[ -n $cpus ]] && launch=(taskset -c "$cpus")
QUELLVANE_INSTANCE=soak$$ QUELLVANE_CONTROL_PORT=0 QUELLVANE_VIDEO_DEVICE=$video QUELLVANE_AUDIO_DEVICE=none \
  QUELLVANE_PACING=$pacing \
  "${launch[@]}" ./quellvane /p "$port" /if0 /log2 >decoder.log 2>&1 &
decoder=$!
trap 'kill -INT $decoder 2>/dev/null || true' EXIT
sleep 1
"$writer" send stream.rvxq --to "127.0.0.1:$port" --loop 0 --seconds "$seconds" --loss "$loss" --reorder "$reorder" \
  --duplicate "$dup" --seed 41 >sender.log 2>&1 &
sender=$!
if [[ -n $flood ]]; then
  IFS=: read -r at length count <<<"$flood"
  (sleep "$at" && python3 "$root/scripts/udp-flood.py" 127.0.0.1 "$port" "$length" "$count" 7 >flood.log 2>&1) &
fi

# One sample: elapsed seconds, VmRSS in kB, and the last status line's
# jitter buffer (S packets, B bytes), lost and restored counts.
sample() {
  local rss status
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$decoder/status" 2>/dev/null || echo -)
  status=$(grep -aE '^\|[0-9.]+ Mbps' decoder.log | tail -1 |
    sed -E 's/.*S= *([0-9]+) B= *([0-9]+K) \[L=([0-9]+) R=([0-9]+)\].*/S=\1 B=\2 L=\3 R=\4/')
  printf '%5d s  rss=%s kB  %s\n' "$1" "$rss" "$status"
}
: >samples.txt
start=$(date +%s)
while kill -0 "$sender" 2>/dev/null; do
  for _ in $(seq 30); do kill -0 "$sender" 2>/dev/null && sleep 1; done
  sample $(($(date +%s) - start)) | tee -a samples.txt
done
wait "$sender" || true
sleep 3
sample $(($(date +%s) - start)) | tee -a samples.txt
kill -INT "$decoder"
wait "$decoder" || true
trap - EXIT

echo "sender: $(cat sender.log)"
[[ -f flood.log ]] && echo "$(cat flood.log)"
count() { grep -ac -- "$1" decoder.log || true; }
echo "decoder: restarts $(count 'Restarting the decoder'), FEC groups not restored $(python3 "$root/scripts/soak-fec-groups.py" qvp_log.txt),"\
  "latency drops $(count 'Latency adjustment. Frame ignored'), cannot drop $(count 'Cannot drop frame'),"\
  "video underflows $(count 'VIDEO UNDERFLOW'), stack purges $(count 'PurgeStackReset'), crashes $(count 'exception')"
grep -aE 'Latency adjusted: is=' decoder.log | tail -3 || true
if ((record)); then
  python3 "$root/scripts/soak-pictures.py" recon.y4m out.y4m
fi
