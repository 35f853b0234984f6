#!/usr/bin/env bash
# Plays a demo stream in the decoder's own window on a virtual X server and
# saves a picture of the window to docs/playing.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
for p in netpbm; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p"; }
done
build="${BUILD_DIR:-$root/build/release}"
work="$root/build/screenshot"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quellvane quellvane-writer -j"$(nproc)" >/dev/null
mkdir -p "$work"
cp "$build/decoder/quellvane" "$work/quellvane"
cd "$work"
"$build/tools/quellvane-writer" stream --out demo.rvxq --pattern moving --frames 250 --size 1280x720 \
  --rate 25 >/dev/null
display=":$((100 + RANDOM % 400))"
Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY="$display" QUELLVANE_AUDIO_DEVICE=none ./quellvane /file demo.rvxq /if0 >play.log 2>&1 &
player=$!
sleep "${SHOT_DELAY:-4}"
DISPLAY="$display" xwd -name Quellvane -out window.xwd
kill "$player" 2>/dev/null || true
wait "$player" 2>/dev/null || true
mkdir -p "$root/docs"
xwdtopnm window.xwd 2>/dev/null | pnmtopng >"$root/docs/playing.png"
echo "saved $root/docs/playing.png"
