#!/usr/bin/env bash
# Pictures of VR mode on a virtual X server, into docs/:
#  - docs/vr-playing-ahead.png, docs/vr-playing-left-up.png: the decoder
#    playing a demo stream with the setting VR=1, its window showing the
#    simulated head-mounted display's mirror for two scripted head poses
#    (straight ahead, then 40 degrees left and 15 up);
#  - docs/vr-mirror-ahead.png, docs/vr-mirror-left-up.png: the renderer's
#    window (left) beside a CPU rendering of the same view (right), as the
#    test test_vr_window compares them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
for p in netpbm xdotool; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p"; }
done
build="${BUILD_DIR:-$root/build/release}"
work="$root/build/vr-screenshot"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quellvane quellvane-writer test_vr_window -j"$(nproc)" >/dev/null
rm -rf "$work"
mkdir -p "$work" "$root/docs"
cp "$build/decoder/quellvane" "$work/quellvane"
cd "$work"
"$build/tools/quellvane-writer" stream --out demo.rvxq --pattern moving --frames 500 --size 1280x720 \
  --rate 25 >/dev/null
printf '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\n<root>\n    <settings VR="1"/>\n</root>\n' \
  >qvn_mplayer.xml
display=":$((100 + RANDOM % 400))"
Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY="$display"
QUELLVANE_AUDIO_DEVICE=none QUELLVANE_VR_POSES="0:0,0,0;9000:40,15,0" ./quellvane /file demo.rvxq /if0 \
  >play.log 2>&1 &
player=$!
shot() {  # shot NAME: the decoder's window as docs/NAME.png
  local id
  id=$(xdotool search --name "Quellvane MP VR" | head -1)
  [ -n "$id" ] || { echo "no VR window (see $work/play.log)" >&2; return 1; }
  xwd -id "$id" -out "$1.xwd"
  xwdtopnm "$1.xwd" 2>/dev/null | pnmtopng >"$root/docs/$1.png"
  echo "saved $root/docs/$1.png"
}
sleep 7
shot vr-playing-ahead
sleep 5
shot vr-playing-left-up
kill "$player" 2>/dev/null || true
wait "$player" 2>/dev/null || true
kill $xvfb 2>/dev/null || true
trap - EXIT

# The test's window and CPU rendering, side by side.
QV_VR_SHOT_DIR="$work" LP_NUM_THREADS=2 "$build/tests/vr_window/test_vr_window" \
  --gtest_filter='*TwoHeadPoses' >test.log 2>&1 || { cat test.log; exit 1; }
cat_lr() { pamcat -lr "$@" 2>/dev/null || pnmcat -lr "$@"; }
for pose in ahead left-up; do
  cat_lr "vr-mirror-$pose.ppm" "vr-mirror-$pose-cpu.ppm" | pnmtopng >"$root/docs/vr-mirror-$pose.png"
  echo "saved $root/docs/vr-mirror-$pose.png"
done
