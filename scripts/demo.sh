#!/usr/bin/env bash
# Builds the decoder and the stream writer (Release), writes a demo stream
# file with quellvane-writer into build/demo/ and plays it with
#   quellvane /file demo.rvxq /if0
# (/if0: the writer's pictures are progressive, so without the field delay;
# see the README).
# Options given to this script go to the writer (for example --size 1280x720
# --slices 4, or --in clip.y4m in place of the pattern). The demo stream is
# written once and kept for the next run with the same options and writer. The video and audio
# devices follow QUELLVANE_VIDEO_DEVICE and QUELLVANE_AUDIO_DEVICE as usual
# (a window and the sound card where they open, else the fallbacks).
#
#   bash scripts/demo.sh --live [writer options]
# plays the demo stream live instead: quellvane listens on UDP port 5000
# (QUELLVANE_DEMO_PORT) and quellvane-writer sends the stream to it over
# loopback in real time, as an encoder would.
#
#   bash scripts/demo.sh --vr [--live] [writer options]
# plays it in VR mode (the setting VR=1 in build/demo/qvn_mplayer.xml; the
# demo without --vr sets it back to 0): the window shows the simulated
# head-mounted display's mirror.
#
#   bash scripts/demo.sh --window [writer options]
# plays the demo stream in the player window (quellvane-player): channel 1
# of build/demo/qvn_mplayer.xml becomes "/file demo.rvxq /if0" and is the
# current channel. Close the window to end it.
#
# QUELLVANE_DEMO_PREBUILT=1 takes the programs already built in BUILD_DIR as
# they are (no packages installed, nothing built), QUELLVANE_DEMO_DIR names
# the demo folder (default build/demo) and QUELLVANE_DEMO_TAIL the seconds the
# live decoder runs on after the sender (default 3): the README check runs
# the demo so on its own build.
set -euo pipefail
live=""
vr=""
window=""
while [ "${1:-}" = "--live" ] || [ "${1:-}" = "--vr" ] || [ "${1:-}" = "--window" ]; do
  [ "$1" = "--live" ] && live=1
  [ "$1" = "--vr" ] && vr=1
  [ "$1" = "--window" ] && window=1
  shift
done
if [ -n "$window" ] && [ -z "${DISPLAY:-}" ]; then
  echo "The player window needs a display (DISPLAY is not set); scripts/screenshot-player.sh shows it on a virtual one." >&2
  exit 1
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/release}"
demo="${QUELLVANE_DEMO_DIR:-$root/build/demo}"
if [ -z "${QUELLVANE_DEMO_PREBUILT:-}" ]; then
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build" --target quellvane quellvane-player quellvane-writer -j"$(nproc)"
fi
writer="$build/tools/quellvane-writer"
mkdir -p "$demo"
# The decoder keeps its settings and log beside its program: the demo runs
# a copy of its own in the demo folder.
cp "$build/decoder/quellvane" "$demo/quellvane"
if [ -f "$build/player/quellvane-player" ]; then cp "$build/player/quellvane-player" "$demo/quellvane-player"; fi
# The test patterns of the front panel's TEST menu, beside the program.
if [ -d "$build/decoder/patterns" ]; then rm -rf "$demo/patterns" && cp -r "$build/decoder/patterns" "$demo/patterns"; fi
cd "$demo"
if [ "$#" -eq 0 ]; then
  set -- --pattern moving --frames 300 --size 1280x720 --rate 25 --audio gsm --audio-rate 48000 --fec erasure:10,4
fi
# The stream of an earlier run is kept when the options and the writer are
# the same.
made="$*|$(stat -c %Y-%s "$writer")"
if [ -f demo.rvxq ] && [ "$(cat demo.made 2>/dev/null)" = "$made" ]; then
  echo "demo.rvxq is already written with these options"
else
  rm -f demo.made
  "$writer" stream --out demo.rvxq "$@"
  printf '%s' "$made" > demo.made
fi
# The setting VR in the settings file beside the program.
settings=qvn_mplayer.xml
vr_value=0
[ -n "$vr" ] && vr_value=1
if [ -n "$vr" ] && [ ! -f "$settings" ]; then
  printf '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\n<root>\n    <settings/>\n</root>\n' >"$settings"
fi
if [ -f "$settings" ]; then
  if grep -q ' VR="' "$settings"; then
    sed -i "s/ VR=\"[0-9]*\"/ VR=\"$vr_value\"/" "$settings"
  else
    sed -i "s/<settings/<settings VR=\"$vr_value\"/" "$settings"
  fi
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${QUELLVANE_VIDEO_DEVICE:-}" ]; then
  echo "No display (DISPLAY is not set): the stream plays headless, pictures are decoded and discarded."
fi
# The pictures are progressive: the field delay (on by default for 720
# lines and more) would comb every moving edge.
if [ -n "$window" ]; then
  # The default presets are multicast groups: channel 1 becomes the demo
  # file.
  python3 "$root/scripts/player-settings.py" qvn_mplayer.xml \
    channel_name_1="Demo" channel_arguments_1="QuellvaneTransport /file demo.rvxq /if0" current_channel=1
  exec ./quellvane-player
fi
if [ -z "$live" ]; then
  exec ./quellvane /file demo.rvxq /if0
fi
port="${QUELLVANE_DEMO_PORT:-5000}"
rm -f live.log
./quellvane /p "$port" /if0 > >(tee live.log) 2>&1 &
decoder=$!
trap 'kill "$decoder" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q "IP Socket is ready" live.log 2>/dev/null && break
  sleep 0.1
done
echo "Sending demo.rvxq to 127.0.0.1:$port"
"$writer" send demo.rvxq --to "127.0.0.1:$port"
# The decoder shows the last pictures a moment after the last packet.
sleep "${QUELLVANE_DEMO_TAIL:-3}"
