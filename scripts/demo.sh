#!/usr/bin/env bash
# Builds the decoder and the stream writer (Release), writes a demo stream
# file with quellvane-writer into build/demo/ and plays it with
#   quellvane /file demo.rvxq /if0
# (/if0: the writer's pictures are progressive, so without the field delay;
# see the README).
# Options given to this script go to the writer (for example --size 1280x720
# --slices 4, or --in clip.y4m in place of the pattern). The video and audio
# devices follow QUELLVANE_VIDEO_DEVICE and QUELLVANE_AUDIO_DEVICE as usual
# (a window and the sound card where they open, else the fallbacks).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${BUILD_DIR:-$root/build/release}"
demo="$root/build/demo"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target quellvane quellvane-writer -j"$(nproc)"
mkdir -p "$demo"
# The decoder keeps its settings and log beside its program: the demo runs
# a copy of its own in build/demo/.
cp "$build/decoder/quellvane" "$demo/quellvane"
cd "$demo"
if [ "$#" -eq 0 ]; then
  set -- --pattern moving --frames 300 --size 1280x720 --rate 25 --audio gsm --audio-rate 48000
fi
"$build/tools/quellvane-writer" stream --out demo.rvxq "$@"
if [ -z "${DISPLAY:-}" ] && [ -z "${QUELLVANE_VIDEO_DEVICE:-}" ]; then
  echo "No display (DISPLAY is not set): the stream plays headless, pictures are decoded and discarded."
fi
# The pictures are progressive: the field delay (on by default for 720
# lines and more) would comb every moving edge.
exec ./quellvane /file demo.rvxq /if0
