#!/usr/bin/env bash
# Plays the demo stream in the player window (quellvane-player) on a virtual
# X server and saves pictures of it into docs/: player-window.png at the
# first window size (100%), player-small.png at the smallest (37%, Alt+3),
# player-fullscreen.png (Alt+F, a 16:10 screen with the 16:9 picture, at
# half size), the popup menu with its Settings (player-menu.png) and the
# player's dialogs over the window: Configure Channel (Ctrl+3), Network
# Jitter (Alt+J) and About (a click on the logo).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${BUILD_DIR:-$root/build/release}"
work="$root/build/screenshot-player"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quellvane-player quellvane-writer -j"$(nproc)" >/dev/null
rm -rf "$work"
mkdir -p "$work" "$root/docs"
cp "$build/player/quellvane-player" "$work/quellvane-player"
cd "$work"
"$build/tools/quellvane-writer" stream --out demo.rvxq --pattern moving --frames 750 --size 1280x720 --rate 25 \
  --audio gsm --audio-rate 48000 >/dev/null
# Channel 1 plays the demo (progressive pictures: /if0), channel 3 is a
# stream server's (its Configure Channel dialog is shown); the others keep
# their multicast presets. The window opens at (40, 30).
python3 "$root/scripts/player-settings.py" qvn_mplayer.xml channel_name_1="Demo" \
  channel_arguments_1="QuellvaneTransport /file demo.rvxq /if0" channel_name_3="Studio feed" \
  channel_arguments_3="QuellvaneTransport /p 1770 /server 10.1.1.20 1770 /rep Newsroom /s_login studio /s_pass secret" \
  current_channel=1 window_size=1 window_left=40 window_top=30 Wide=1
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset -br 3>display.txt >/dev/null 2>&1 &
xvfb=$!
trap 'kill $player $xvfb 2>/dev/null || true' EXIT
player=""
for _ in $(seq 1 50); do [ -s display.txt ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 display.txt)"
QUELLVANE_AUDIO_DEVICE=none QUELLVANE_CONTROL_PORT=0 ./quellvane-player >player.log 2>&1 &
player=$!

# Saves the screen's rectangle X Y W H as docs/NAME, scaled by SCALE (1 when not given).
shot() {
  xwd -root -silent -out screen.xwd
  xwdtopnm screen.xwd 2>/dev/null | pnmcut "$2" "$3" "$4" "$5" | pnmscale "${6:-1}" | pnmtopng >"$root/docs/$1"
  echo "saved $root/docs/$1"
}
sleep "${SHOT_DELAY:-5}"
shot player-window.png 32 22 1309 861
xdotool mousemove 600 45 key alt+3
sleep 2
shot player-small.png 32 22 353 306
xdotool mousemove 200 45 key alt+1
sleep 1
xdotool mousemove 600 45 key alt+f
sleep 3
shot player-fullscreen.png 0 0 1920 1200 0.5
xdotool mousemove 960 600 key space
sleep 1
# The popup menu at a right click, its Settings sub-menu open.
xdotool mousemove 700 300 click 3
sleep 1
xdotool key Down Down Down Down Down Right
sleep 1
shot player-menu.png 690 290 470 352
xdotool key Escape Escape
sleep 1
# Saves the window of the name as docs/NAME with a margin of the player round it.
dialog() {
  eval "$(xdotool search --sync --onlyvisible --name "$2" getwindowgeometry --shell | tail -n 6)"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 12))
  sleep 1
  shot "$1" $((X - 24)) $((Y - 24)) $((WIDTH + 48)) $((HEIGHT + 48))
  xdotool key Escape
  sleep 1
}
xdotool mousemove 600 45 key ctrl+3
dialog player-configure-channel.png "Configure Channel #3"
xdotool mousemove 600 45 key alt+j
dialog player-network-jitter.png "Network Jitter"
xdotool mousemove 60 45 click 1
dialog player-about.png "About QuellvaneMP"
kill "$player"
wait "$player" 2>/dev/null || true
