#!/usr/bin/env bash
# Starts quellvane-player again and again from a terminal (xterm) under a
# window manager (openbox) with a taskbar panel (tint2) on a virtual X
# server, as a person starts it: the command typed into the shell, Enter.
# For every start it counts whether the panel shows a button for the
# window, whether the window has the keyboard (_NET_ACTIVE_WINDOW) and
# whether a key typed then (Alt+2, the 50% size) reaches the player. Then,
# on a server without a window manager, it destroys the player's window
# from another client (xdotool windowclose) and prints the exit code and
# what the program printed.
#
#   scripts/player-first-show.sh [-n STARTS] [-b BUILD_FOLDER]
#
# The build folder holds player/quellvane-player (default build/test).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
starts=20
build="$root/build/test"
while getopts "n:b:" o; do
  case "$o" in
    n) starts="$OPTARG" ;;
    b) build="$OPTARG" ;;
    *) echo "usage: $0 [-n STARTS] [-b BUILD_FOLDER]" >&2; exit 2 ;;
  esac
done
for tool in Xvfb openbox tint2 xterm xdotool xwd xwdtopnm xprop python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
work="$(mktemp -d)"
# A sanitized build: the font libraries' caches are not leaks of ours.
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan_display.supp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$build/player/quellvane-player" "$work/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$root/scripts/player-settings.py" "$work/qvn_mplayer.xml" \
  channel_arguments_1="QuellvaneTransport /p $port" current_channel=1 window_size=1 window_left=100 window_top=50

# A virtual X server; its display number in $DISPLAY.
start_server() {
  rm -f "$work/display.txt"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$work/display.txt" >/dev/null 2>&1 &
  server=$!
  pids+=("$server")
  for _ in $(seq 1 100); do [ -s "$work/display.txt" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display.txt")"
}
# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq 1 "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
player_window() { xdotool search --name '^Quellvane Media Player$' 2>/dev/null | head -n1; }
window_width() { xwininfo -id "$1" 2>/dev/null | awk '/Width:/ {print $2}'; }
# Dark pixels (the button's title) on the panel: the bottom 32 rows.
panel_ink() {
  xwd -root -silent | xwdtopnm 2>/dev/null | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h, body = int(parts[1]), int(parts[2]), parts[4]
dark = 0
for y in range(h - 32, h):
    row = body[3 * w * y: 3 * w * (y + 1)]
    dark += sum(1 for x in range(0, len(row), 3) if row[x] < 60 and row[x + 1] < 60 and row[x + 2] < 60)
print(dark)'
}

start_server
openbox --sm-disable >/dev/null 2>&1 &
pids+=("$!")
wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
cat >"$work/tint2rc" <<'EOF'
panel_items = T
panel_position = bottom center horizontal
panel_size = 100% 32
panel_layer = top
background_color = #dadada 100
rounded = 0
border_width = 0
panel_background_id = 1
taskbar_mode = single_desktop
task_text = 1
task_icon = 0
task_centered = 1
task_maximum_size = 200 28
task_font_color = #000000 100
task_background_id = 0
task_active_background_id = 0
EOF
tint2 -c "$work/tint2rc" >/dev/null 2>&1 &
pids+=("$!")
sleep 1

buttons=0
focused=0
keys=0
for n in $(seq 1 "$starts"); do
  # A terminal of its own with the keyboard, the command typed into it.
  xterm -title "terminal $n" -e bash --norc 2>/dev/null &
  term=$!
  pids+=("$term")
  wait_for 100 sh -c "xdotool getactivewindow getwindowname 2>/dev/null | grep -q 'terminal $n'"
  # The terminal's own button is on the panel already.
  sleep 0.5
  before=$(panel_ink)
  python3 "$root/scripts/player-settings.py" "$work/qvn_mplayer.xml" window_size=1
  rm -f "$work/player.pid"
  xdotool type --delay 5 "cd $work && QUELLVANE_AUDIO_DEVICE=none QUELLVANE_CONTROL_PORT=0 sh -c 'echo \$\$ >player.pid; exec ./quellvane-player' >player-$n.log 2>&1"
  xdotool key Return
  wait_for 300 sh -c "xdotool search --name '^Quellvane Media Player$' >/dev/null 2>&1"
  win=$(player_window)
  # The window manager and the panel take a moment: up to 10 s each.
  b=0 f=0 k=0
  wait_for 100 sh -c "[ \$(xdotool getactivewindow 2>/dev/null) = $win ]" && f=1
  for _ in $(seq 1 20); do
    [ "$(panel_ink)" -gt $((before + 30)) ] && { b=1; break; }
    sleep 0.5
  done
  xdotool key alt+2
  wait_for 100 sh -c "[ \"\$(xwininfo -id $win 2>/dev/null | awk '/Width:/ {print \$2}')\" = 444 ]" && k=1
  buttons=$((buttons + b))
  focused=$((focused + f))
  keys=$((keys + k))
  echo "start $n: taskbar button $b, keyboard focus $f, Alt+2 reached the player $k"
  kill -TERM "$(cat "$work/player.pid")" 2>/dev/null || true
  wait_for 300 sh -c "! xdotool search --name '^Quellvane Media Player$' >/dev/null 2>&1"
  kill "$term" 2>/dev/null || true
  wait "$term" 2>/dev/null || true
  sleep 0.5
done
echo "taskbar buttons $buttons/$starts, keyboard focus $focused/$starts, keys reaching the player $keys/$starts"

# The window destroyed from outside, without a window manager.
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
pids=()
start_server
(cd "$work" && QUELLVANE_AUDIO_DEVICE=none QUELLVANE_CONTROL_PORT=0 ./quellvane-player >destroyed.log 2>&1) &
player=$!
wait_for 300 sh -c "xdotool search --name '^Quellvane Media Player$' >/dev/null 2>&1"
sleep 2
xdotool windowclose "$(player_window)"
status=0
wait "$player" || status=$?
echo "window destroyed from outside: exit code $status; its X error lines:"
grep -i "x error" "$work/destroyed.log" || true
