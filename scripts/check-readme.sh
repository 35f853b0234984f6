#!/usr/bin/env bash
# Runs every command of README.md in the README's order, on loopback, and
# checks what the README says of each. The README's fixed ports (5000, 6000,
# 8000, the control listener's 3696) and its multicast group then meet
# nothing else: the script runs in a network namespace of its own (as root,
# or as a user mapped to root), and ends with 77 (skipped) where none can be
# made.
#
#   bash scripts/check-readme.sh BUILD_DIR
#
# BUILD_DIR holds the built quellvane and quellvane-writer (the test build
# does; the CTest test Readme.EveryCommandDoesWhatTheReadmeSays runs it so).
# Every line of the README's command blocks must be run here or be named
# below as one that is not, with the reason; a README command this script
# does not know fails the check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: check-readme.sh BUILD_DIR}" && pwd)"
if [ -z "${QV_README_IN_NAMESPACE:-}" ]; then
  for unshare in "unshare -n" "unshare -rn"; do
    if $unshare true 2>/dev/null; then
      QV_README_IN_NAMESPACE=1 exec $unshare bash "$0" "$@"
    fi
  done
  echo "SKIPPED: no network namespace can be made here (unshare -n)"
  exit 77
fi
ip link set lo up

work="$(mktemp -d /tmp/qv-readme-XXXXXX)"
background=()
cleanup() {
  for p in "${background[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${QV_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
# The README's programs: quellvane (beside its settings) and the writer on
# the PATH; demo.sh's demo folder in place of build/demo. The writer is the
# one whose own code is built without the sanitizers when the build has it
# (the sanitized writer takes minutes for the demo stream, and it is not
# what is checked).
writer="$build/tools/quellvane-writer"
[ -x "$build/tools/quellvane-writer-plain" ] && writer="$build/tools/quellvane-writer-plain"
mkdir -p "$work/bin" "$work/demo" "$work/build/decoder" "$work/build/tools" "$work/build/player"
cp "$build/decoder/quellvane" "$work/bin/quellvane"
ln -s "$writer" "$work/bin/quellvane-writer"
export PATH="$work/bin:$PATH"
# demo.sh takes its programs from a build folder: this build's decoder and
# player, and that writer.
ln -s "$build/decoder/quellvane" "$work/build/decoder/quellvane"
ln -s "$writer" "$work/build/tools/quellvane-writer"
if [ -e "$build/player/quellvane-player" ]; then
  ln -s "$build/player/quellvane-player" "$work/build/player/quellvane-player"
fi
export BUILD_DIR="$work/build" QUELLVANE_DEMO_PREBUILT=1 QUELLVANE_DEMO_DIR="$work/demo"
export QUELLVANE_INSTANCE="readme$$" QUELLVANE_AUDIO_DEVICE=none
unset DISPLAY QUELLVANE_VIDEO_DEVICE QUELLVANE_PACING
settings="$work/bin/qvn_mplayer.xml"
cd "$work"

fail() {
  echo "README CHECK FAILED: $*" >&2
  exit 1
}
# Each step says when it starts (seconds into the check).
step() { echo; echo "=== $* (at ${SECONDS} s)"; }

# The README's command lines: the lines of its indented blocks, a trailing
# backslash joining the next, a trailing comment cut off, and a command
# named in a comment line ("# with: CMD") as well.
readme_commands() {
  awk '
    /^    / {
      line = substr($0, 5)
      if (cont != "") { sub(/^ +/, "", line); line = cont " " line; cont = "" }
      if (line ~ /\\$/) { sub(/ *\\$/, "", line); cont = line; next }
      if (line ~ /^ *# with: /) { sub(/^ *# with: /, "", line); print line; next }
      if (line ~ /^ *#/) next
      sub(/ +# .*$/, "", line)
      print line
    }' "$root/README.md"
}
readme_commands > "$work/readme-commands.txt"
: > "$work/ran.txt"
# Marks a README command as run, after making sure the README holds it (in
# a file: commands run in subshells count too).
mark() {
  grep -xF -- "$1" "$work/readme-commands.txt" > /dev/null || fail "not a README command: $1"
  printf '%s\n' "$1" >> "$work/ran.txt"
}
# Every step has a time limit (seconds): a command that hangs fails the
# check instead of holding it up.
limit="${QV_README_STEP_LIMIT:-240}"
# Runs one README command as written, in the current folder, within the
# limit; extra environment comes before it.
readme() {
  mark "$1"
  echo "\$ $1"
  timeout -k 5 "$limit" bash -c "$1"
}
# The same in the background (the README's line may end in " &"); its
# process id in $last.
readme_bg() {
  local command="$1" log="$2"
  if grep -xF -- "$command &" "$work/readme-commands.txt" > /dev/null; then mark "$command &"; else mark "$command"; fi
  echo "\$ $command &"
  # exec: the process id is that of timeout, which hands a stop on to the
  # command.
  eval "exec timeout -k 5 $limit $command" > "$log" 2>&1 &
  last=$!
  background+=("$last")
}
wait_for() {
  local what="$1" file="$2"
  for _ in $(seq 1 300); do
    grep -q "$what" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "\"$what\" never came in $file"
}
# Ends a background command: TERM, and KILL when it is still there 30 s
# later.
stop() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 300); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# Waits until a recording has not grown for two seconds (the decoder has
# shown what it received; at most a minute).
settled() {
  local size=-1 same=0
  for _ in $(seq 1 600); do
    local now
    now=$(stat -c %s "$1" 2>/dev/null || echo 0)
    if [ "$now" = "$size" ]; then same=$((same + 1)); else same=0; size=$now; fi
    [ "$same" -ge 20 ] && return 0
    sleep 0.1
  done
}
expect_in() { grep -qF -- "$1" "$2" || fail "$2 does not say \"$1\""; }
setting() { sed -n "s/.* $1=\"\\([^\"]*\\)\".*/\\1/p" "$settings" 2>/dev/null; }

# Pictures: a recording (its last decoder start) against the pictures a
# stream file gives played with /if0, in order; with the field delay on
# (`combed`) each expected picture holds the even rows of the one before.
# Every picture must be one of them, none garbled, up to the stream's last;
# a part of them (LEAST) must be shown at all: a decoder built with the
# sanitizers decodes the demo's 1280x720 pictures at little more than their
# rate, and live it passes over those it falls behind on.
cat > "$work/pictures.py" <<'EOF'
import hashlib, sys

def streams(path):
    data = open(path, 'rb').read()
    out, p = [], 0
    while p < len(data):
        e = data.index(b'\n', p)
        line = data[p:e]
        if line.startswith(b'YUV4MPEG2'):
            f = {t[:1]: t[1:] for t in line.split()[1:]}
            w, h = int(f[b'W']), int(f[b'H'])
            c = f.get(b'C', b'420jpeg')
            out.append((w, h, c, []))
            p = e + 1
            continue
        w, h, c, frames = out[-1]
        luma = w * h
        chroma = luma // 2 if c == b'422' else luma // 4
        q = e + 1
        if q + luma + 2 * chroma > len(data):
            break
        y, planes = data[q:q + luma], []
        for k in range(2):
            base = q + luma + k * chroma
            if c == b'422':
                planes.append(data[base:base + chroma])
            else:  # rows doubled, as the decoder presents 4:2:0 pictures
                planes.append(b''.join(data[base + (r // 2) * (w // 2):base + (r // 2 + 1) * (w // 2)]
                                       for r in range(h)))
        frames.append(y + planes[0] + planes[1])
        p = q + luma + 2 * chroma
    return out

def combed(frames, w, h):
    # Field delay 2: the even rows of every plane come from the picture before.
    out = []
    for k in range(1, len(frames)):
        rows = []
        for plane, width in ((0, w), (1, w // 2), (2, w // 2)):
            base = plane and w * h + (plane - 1) * (w // 2) * h
            for r in range(h):
                src = frames[k - 1] if r % 2 == 0 else frames[k]
                rows.append(src[base + r * width:base + (r + 1) * width])
        out.append(b''.join(rows))
    return out

def main(recording, expected, mode, least):
    exp = streams(expected)[-1]
    got = streams(recording)
    if not got:
        sys.exit('nothing recorded in ' + recording)
    w, h, _, frames = got[-1]
    if (w, h) != exp[:2]:
        sys.exit('recorded %dx%d, expected %dx%d' % (w, h, exp[0], exp[1]))
    want = combed(exp[3], w, h) if mode == 'combed' else exp[3]
    # Equal pictures in a row (the writer's skip pictures) count as one.
    runs = []
    for f in want:
        d = hashlib.md5(f).digest()
        if not runs or runs[-1] != d:
            runs.append(d)
    want = runs
    index = {}
    for i, d in enumerate(want):
        index.setdefault(d, i)
    black = hashlib.md5(bytes(w * h) + bytes([128]) * (w * h)).digest()
    shown, foreign, last, first = 0, 0, -1, None
    for f in frames:
        d = hashlib.md5(f).digest()
        if d in index and index[d] >= last:
            if first is None:
                first = index[d]
            shown += index[d] != last
            last = index[d]
        elif d == black or first is None:
            continue  # before the stream, or its first picture with a black field
        else:
            foreign += 1
    print('%s: %d of %d pictures shown (from %s to %d), %d foreign' % (recording, shown, len(want), first, last,
                                                                      foreign))
    if foreign or shown < least * len(want) or last != len(want) - 1:
        sys.exit('the pictures are not the stream\'s')

main(sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]))
EOF
pictures() { timeout "$limit" python3 "$work/pictures.py" "$@" || fail "pictures of $1"; }
least="${QV_README_LEAST_SHOWN:-0.25}"

# ---- Set-up
step "The demo, written and played (headless without a display)"
(cd "$root" && readme "bash scripts/demo.sh") > demo.log 2>&1 || fail "demo.sh: $(tail -3 demo.log)"
expect_in "wrote demo.rvxq: 300 pictures of 1280x720 at 25.00 frames a second (12.0 s)" demo.log
expect_in "FEC erasure coding, 4 parity per 10 packets" demo.log
expect_in "No display (DISPLAY is not set): the stream plays headless" demo.log
expect_in "Playback ended, EmergencyExit=17" demo.log
# The pictures of the demo as shown with /if0, the oracle of the live runs.
(cd "$QUELLVANE_DEMO_DIR" && QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:"$work/oracle.y4m" timeout "$limit" ./quellvane /file demo.rvxq /if0) \
  > oracle.log 2>&1 || fail "playing demo.rvxq: $(tail -3 oracle.log)"

# The file, HTTP and live steps need no twelve seconds of stream: they play
# the demo's first five seconds (its records before the first packet of the
# picture 5 s in), whose pictures are the oracle's first ones.
cat > "$work/short.py" <<'EOF'
import struct, sys
src, oracle, dst, dst_oracle, span = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
data = open(src, 'rb').read()
video = {0x32, 0x33} | set(range(0x40, 0x4C)) | set(range(0x50, 0x60))
# Records: 0xB6, a 32-bit length, a packet led by its 8-byte header (16-bit
# sequence number, stream id, type, 32-bit time stamp). A picture's packets,
# its sound and its FEC packets share its time stamp and come before the
# next picture's.
p, first, last, cut, kept, total = 12, None, None, None, 0, 0
while p + 13 <= len(data) and data[p] == 0xB6:
    n = struct.unpack_from('<I', data, p + 1)[0]
    kind, stamp = data[p + 8], struct.unpack_from('<I', data, p + 9)[0]
    if cut is None and first is not None and stamp - first >= span:
        cut = p
    if kind in video and stamp != last:
        last = stamp
        first = stamp if first is None else first
        total += 1
        kept += cut is None
    p += 5 + n
if cut is None:
    sys.exit('the stream is shorter than %d ms' % span)
open(dst, 'wb').write(data[:cut])
# The oracle: its header line, then each picture after a "FRAME" line.
o = open(oracle, 'rb').read()
e = o.index(b'\n') + 1
tags = {t[:1]: t[1:] for t in o[:e].split()[1:]}
luma = int(tags[b'W']) * int(tags[b'H'])
frame = 6 + luma + 2 * (luma // 2 if tags.get(b'C', b'').startswith(b'422') else luma // 4)
if (len(o) - e) % frame or (len(o) - e) // frame != total:
    sys.exit('the oracle does not hold the %d pictures of the stream once each' % total)
open(dst_oracle, 'wb').write(o[:e + kept * frame])
print('the first %d of %d pictures, %d of %d bytes' % (kept, total, cut, len(data)))
EOF
timeout "$limit" python3 "$work/short.py" "$QUELLVANE_DEMO_DIR/demo.rvxq" "$work/oracle.y4m" "$work/short.rvxq" \
  "$work/short-oracle.y4m" 5000 || fail "the demo's first five seconds"
ln -s "$work/short.rvxq" demo.rvxq

step "The demo live over loopback UDP"
(cd "$root" && QUELLVANE_DEMO_TAIL=10 QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:"$work/live.y4m" \
  readme "bash scripts/demo.sh --live") \
  > live.log 2>&1 || fail "demo.sh --live: $(tail -3 live.log)"
expect_in "demo.rvxq is already written with these options" live.log
expect_in "Sending demo.rvxq to 127.0.0.1:5000" live.log
expect_in " 0 lost, 0 reordered, 0 duplicated" live.log
pictures live.y4m oracle.y4m shown "$least"

# ---- Running
step "A stream file"
QUELLVANE_PACING=off readme "quellvane /file demo.rvxq" > "$work/file.log" 2>&1 || fail "quellvane /file"
expect_in "Playback ended, EmergencyExit=17" file.log
step "The writer, its one-line summary and its --recon and --shown pictures"
readme "quellvane-writer stream --out clip.rvxq --pattern moving --frames 50 --size 1280x720 --audio gsm --fec erasure:10,4 --recon clip-recon.y4m --shown clip-shown.y4m" > clip.log 2>&1 ||
  fail "the writer: $(cat clip.log)"
expect_in "wrote clip.rvxq: 50 pictures of 1280x720 at 25.00 frames a second (2.0 s), " clip.log
expect_in "FEC erasure coding, 4 parity per 10 packets" clip.log
QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:"$work/clip.y4m" timeout "$limit" quellvane /file clip.rvxq /if0 > clip-play.log 2>&1 ||
  fail "playing clip.rvxq"
pictures clip.y4m clip-shown.y4m shown 1.0
python3 - "$work/clip-recon.y4m" "$work/clip-shown.y4m" <<'EOF' || fail "--recon and --shown"
import sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:])
n = 1280 * 720 * 3 // 2 + 6
frames = lambda d: [d[i:i + n] for i in range(d.index(b'\n') + 1, len(d), n)]
diff = [k for k, (x, y) in enumerate(zip(frames(a), frames(b))) if x != y]
print('--recon and --shown differ in pictures', diff)
# Two repeat pictures in every 25 frames, smoothed when shown.
sys.exit(0 if len(frames(a)) == 50 and len(diff) == 4 else 1)
EOF

# ---- Settings that stay; the live commands, sending the demo stream
# A README decoder command in the background, recording to NAME.y4m, and a
# README sender command; the decoder is ended once it has shown what came.
live_run() {
  local name="$1" decoder_command="$2" sender_command="$3"
  QUELLVANE_PACING=off QUELLVANE_VIDEO_DEVICE=y4m:"$work/$name.y4m" readme_bg "$decoder_command" "$name.log"
  local decoder=$last
  wait_for "IP Socket is ready" "$name.log"
  readme "$sender_command" < /dev/null > send.log 2>&1 || fail "send: $(cat send.log)"
  settled "$name.y4m"
  stop "$decoder"
  cat send.log
}

step "Live input: UDP, and what it stores"
live_run udp "quellvane /p 5000" "quellvane-writer send demo.rvxq --to 127.0.0.1:5000"
expect_in "|1280x720-4:2:0|" udp.log
pictures udp.y4m short-oracle.y4m combed "$least"
[ "$(setting TargetPort)" = 5000 ] || fail "/p 5000 was not stored"
# The stream's format is stored now: the next starts play it from its first
# picture without a restart.
cp "$settings" "$work/settled.xml"

step "Live input: a multicast group"
live_run mip "quellvane /mip 239.1.2.3 /p 5000" \
  "quellvane-writer send demo.rvxq --to 239.1.2.3:5000 --interface 127.0.0.1"
expect_in "connected to multicast IP (239.1.2.3)" mip.log
pictures mip.y4m short-oracle.y4m combed "$least"
[ "$(setting EnableMulticastIP)" = 1 ] || fail "/mip was not stored"
# As the README says, the next runs leave the group (here: the settled
# settings again).
cp "$work/settled.xml" "$settings"

step "Live input: TCP, stored, and the way back to the defaults"
live_run tcp "quellvane /tcp /p 5000" "quellvane-writer send demo.rvxq --to 127.0.0.1:5000 --tcp"
expect_in "TCP connection ACCEPTED" tcp.log
pictures tcp.y4m short-oracle.y4m combed "$least"
[ "$(setting TCP)" = 1 ] || fail "/tcp was not stored"
# A multicast group with TCP stored cannot work: the start ends with 1 and
# says why; deleting the settings file returns to the defaults (UDP, no
# group).
set +e
timeout "$limit" quellvane /mip 239.1.2.3 /p 5000 > mip-tcp.log 2>&1
rc=$?
set -e
[ "$rc" = 1 ] || fail "the stored multicast group with TCP ended with $rc"
expect_in "quellvane: multicast group 239.1.2.3 is received over UDP, and TCP is on" mip-tcp.log
rm "$settings"
timeout "$limit" quellvane /p 5000 > defaults.log 2>&1 &
decoder=$!
background+=("$decoder")
wait_for "END OF NETWORK SETTINGS" defaults.log
stop "$decoder"
expect_in "TargetPort=5000 MODE=UDP" defaults.log
expect_in "EnableMulticastIP=OFF" defaults.log
# Back to the settled format for the runs that check every picture.
cp "$work/settled.xml" "$settings"

step "Losses repaired by the demo's FEC"
live_run fec "quellvane /p 5000 /rip 10.0.0.7" \
  "quellvane-writer send demo.rvxq --to 127.0.0.1:5000 --loss 0.05 --reorder 0.01 --duplicate 0.01 --seed 7"
pictures fec.y4m short-oracle.y4m combed "$least"

step "Losses repaired by retransmission"
live_run rip "quellvane /p 5000 /rip 127.0.0.1:6000" \
  "quellvane-writer send demo.rvxq --to 127.0.0.1:5000 --loss 0.02 --answer-retransmits --source-port 6000"
grep -q "retransmission requests answered with [1-9]" send.log || fail "no request was answered"
pictures rip.y4m short-oracle.y4m combed "$least"

step "A stream file played over and over as one stream"
# The README's run lasts ten minutes: twelve seconds of it (past the end of
# the file's second lap) are enough to see that the stream goes on as one.
QUELLVANE_PACING=off readme_bg "quellvane /p 5000" loop.log
decoder=$last
wait_for "IP Socket is ready" loop.log
command="quellvane-writer send demo.rvxq --to 127.0.0.1:5000 --loop 0 --seconds 600 --loss 0.05"
mark "$command"
echo "\$ timeout 12 $command"
set +e
timeout 12 $command > send.log 2>&1
rc=$?
set -e
stop "$decoder"
[ "$rc" = 124 ] || fail "the looping sender ended by itself after less than 12 s ($rc): $(cat send.log)"
grep -q "the encoder started over\|Restarting the decoder" loop.log && fail "the second lap was taken for a new start"
expect_in "|1280x720-4:2:0|" loop.log

step "A port another program holds ends the program with 1"
# The holder says when it holds the port; the decoder starts only then.
python3 -c 'import socket,time; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 5000)); print("bound", flush=True); time.sleep(120)' > holder.log 2>&1 &
holder=$!
background+=("$holder")
wait_for "bound" holder.log
set +e
timeout "$limit" quellvane /p 5000 > held.log 2>&1
rc=$?
set -e
kill "$holder" 2>/dev/null || true
[ "$rc" = 1 ] || fail "a held port ended with $rc"
expect_in "quellvane: cannot receive on UDP port 5000: Address already in use" held.log

# ---- Stream files over HTTP
step "A stream file over HTTP"
# A folder like build/demo: the program beside the (shortened) demo stream.
mkdir -p "$work/http"
cp "$work/bin/quellvane" "$work/http/quellvane"
cp "$work/short.rvxq" "$work/http/demo.rvxq"
cd "$work/http"
mark "cd build/demo"
readme_bg "python3 -m http.server 8000 --bind 127.0.0.1" "$work/http-server.log"
server=$last
readme "sleep 1"
for _ in $(seq 1 100); do
  python3 -c 'import socket; socket.create_connection(("127.0.0.1", 8000), 1)' 2>/dev/null && break
  sleep 0.1
done
QUELLVANE_PACING=off readme "./quellvane /file http://127.0.0.1:8000/demo.rvxq" > "$work/http.log" 2>&1 ||
  fail "over HTTP: $(tail -3 "$work/http.log")"
expect_in "Playback ended, EmergencyExit=17" "$work/http.log"
set +e
timeout "$limit" ./quellvane /file http://127.0.0.1:8000/missing.rvxq > "$work/404.log" 2>&1
rc=$?
set -e
[ "$rc" = 1 ] || fail "a 404 ended with $rc"
expect_in "quellvane: cannot play http://127.0.0.1:8000/missing.rvxq: the server answered with status 404" "$work/404.log"
kill "$server"
wait "$server" 2>/dev/null || true
mark "kill %1"
cd "$work"

step "The usage"
readme "quellvane --help" > help.log || fail "--help"
expect_in "* /p PORT" help.log
expect_in "$settings" help.log
expect_in "Delete that file to return to the" help.log
quellvane-writer --help > writer-help.log || fail "quellvane-writer --help"
expect_in "usage: quellvane-writer stream" writer-help.log

# ---- Every README command was run, or is named here with why it is not.
not_run=(
  "bash scripts/test.sh"  # the test run that runs this check (CI runs it)
  "ctest -LE 'realtime|live|x11|browser'"  # test runs, this check among them
  "ctest -L realtime"
  # A window on a display: scripts/vr-screenshots.sh and
  # scripts/screenshot-player.sh play them on a virtual X server.
  "bash scripts/demo.sh --vr"
  "bash scripts/demo.sh --window"
  # Benchmarks, run by hand on a Release build: minutes each, and their
  # figures mean something only on a machine left to them.
  "python3 bench/chain_table.py build/release --anchor build/anchor --reps 7 --statistic both --cpu 5 --cpus 4,5"
  "python3 bench/instruction_table.py build/release --anchor build/anchor"
  "python3 bench/memory_table.py build/release --h264"
  "python3 bench/memory_table.py build/release --anchor build/anchor --reps 3"
  "taskset -c 4 build/release/bench/transport/bench_transport --benchmark_filter='FecRows|FecRestore|FecInvert' --benchmark_repetitions=3"
  # Switch timings: fifteen live runs in real time, a Release build's figures.
  "python3 scripts/switch-times.py --build build/rel --runs 5"
)
missing=0
while IFS= read -r command; do
  grep -xF -- "$command" "$work/ran.txt" > /dev/null && continue
  skip=""
  for s in "${not_run[@]}"; do [ "$s" = "$command" ] && skip=1; done
  [ -n "$skip" ] && continue
  echo "README command not run by this check: $command" >&2
  missing=1
done < <(readme_commands)
[ "$missing" = 0 ] || fail "README commands not run"
echo
echo "README CHECK PASSED (in ${SECONDS} s)"
