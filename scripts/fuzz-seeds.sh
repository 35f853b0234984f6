#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets from our stream writer's output.
#   scripts/fuzz-seeds.sh [BUILD_DIR] [OUT_DIR]
# BUILD_DIR is a fuzz build (CC=clang CXX=clang++ cmake -DQV_FUZZ=ON
# -DQV_TESTS=OFF), default build-fuzz; OUT_DIR defaults to BUILD_DIR/fuzz-seeds
# and gets one folder per target. The folders are emptied first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
out=${2:-$build/fuzz-seeds}
cmake --build "$build" --target quellvane-writer codec_fuzz_seeds stream_fuzz_seeds -j3 >/dev/null

writer=$build/tools/quellvane-writer
convert=$build/fuzz/seeds/stream_fuzz_seeds
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

targets="fuzz_stream_file fuzz_receive_packets fuzz_decode_picture fuzz_restore_packets fuzz_compose_slices fuzz_xml
         fuzz_ip_datagrams fuzz_tcp_frames fuzz_http_source fuzz_link_info fuzz_bmp fuzz_control_request
         fuzz_http_reply fuzz_fec_groups fuzz_wan_frames fuzz_panel_keys fuzz_channel_arguments"
for t in $targets; do
  rm -rf "${out:?}/$t"
  mkdir -p "$out/$t"
done

# stream NAME ARGS...: a stream file of the moving test picture.
stream() {
  local name=$1
  shift
  "$writer" stream --out "$tmp/$name.rvxq" --pattern moving "$@" >/dev/null
}

aac=$root/tests/transport_receive/data/stereo.aac
# Single pictures of the codec target's size, with every audio coding and FEC.
stream p1 --size 64x48 --frames 6 --audio gsm
stream p2 --size 64x48 --frames 6 --audio gsm-lb --fec xor:4 --gop 3
stream p3 --size 64x48 --frames 6 --audio celp --audio-rate 48000 --fec erasure:4,2 --chroma 422
stream p4 --size 64x48 --frames 4 --audio "aac:$aac" --audio-rate 44100 --rate 29.97
# Slices in every count and chroma format, and two views of four.
stream c0 --size 64x64 --slices 2 --frames 3 --audio gsm
stream c1 --size 64x64 --slices 4 --frames 3 --layout-check off
stream c2 --size 64x128 --slices 8 --frames 3 --layout-check off
stream c3 --size 64x64 --slices 2 --frames 3 --chroma 422
stream c4 --size 64x64 --slices 4 --frames 3 --chroma 422 --layout-check off --fec erasure:6,2
stream c5 --size 1280x64 --slices 8 --frames 2 --q 15 --layout-check off
# A file whose picture format changes inside it (the decoder restarts and
# goes on at the record that announced the change).
stream t1 --size 64x48 --frames 3 --then 128x96,slices=2,frames=3 --audio gsm

for f in p1 p2 p3 p4 c0 c1 c2 c3 t1; do cp "$tmp/$f.rvxq" "$out/fuzz_stream_file/$f"; done
for f in p1 p2 p3 p4 c0 c1 c2 c3 c4 t1; do "$convert" packets "$tmp/$f.rvxq" "$out/fuzz_receive_packets/$f"; done
for f in p1 p2 p3 p4; do
  "$convert" pictures "$tmp/$f.rvxq" "$out/fuzz_decode_picture/$f"
  "$convert" picture-packets "$tmp/$f.rvxq" "$out/fuzz_restore_packets/$f"
done
"$build/fuzz/codec/codec_fuzz_seeds" "$out/fuzz_decode_picture" "$out/fuzz_restore_packets" >/dev/null
for layout in 0 1 2 3 4 5; do "$convert" slices "$layout" "$tmp/c$layout.rvxq" "$out/fuzz_compose_slices/c$layout"; done
python3 "$root/fuzz/transport/make_ip_datagram_seeds.py" "$tmp/p2.rvxq" "$out/fuzz_ip_datagrams" >/dev/null
for f in p1 p3 c1; do "$convert" tcp "$tmp/$f.rvxq" "$out/fuzz_tcp_frames/$f"; done
"$convert" link-info "$out/fuzz_link_info/link"
"$convert" bitmaps "$out/fuzz_bmp/bmp"
cp "$root"/fuzz/transport/http_seeds/* "$out/fuzz_http_source/"
cp "$root"/fuzz/control/seeds/* "$out/fuzz_control_request/"
cp "$root"/fuzz/utility/http_seeds/* "$out/fuzz_http_reply/"
# FEC groups: (k, m) of the writer's erasure options, losses up to m and past
# it, every parity row arriving or some, packets of a picture's sizes.
python3 - "$out/fuzz_fec_groups" <<'PY'
import random, struct, sys
rng = random.Random(41)
for n, (k, m, lost) in enumerate([(10, 4, 0b1011), (4, 2, 0b11), (10, 4, 0b11111), (6, 2, 0), (20, 8, 0xF0F0)]):
    head = bytes([k - 2, m - 1]) + struct.pack("<Q", lost) + bytes([0xFF if n % 2 == 0 else 0x05, 0])
    body = b""
    for _ in range(k):
        length = rng.randrange(8, 200)
        body += bytes([length]) + bytes(rng.randrange(256) for _ in range(length))
    open(f"{sys.argv[1]}/group-{n}", "wb").write(head + body)
PY

# Settings files as the store writes them, and one with more of the library's
# forms (comments, contents, CDATA, references, another encoding).
decl='<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>'
printf '%s\r\n<root>\r\n    <settings LOG="2" ResW="1280" ResH="720" Enable2Slice="4" Url="a&amp;b&lt;c"/>\r\n</root>\r\n' \
  "$decl" >"$out/fuzz_xml/settings"
printf '%s\r\n<!-- kept -->\r\n<config>\r\n    <other name="x">text &#65;&#x42;</other>\r\n    <settings First="1" />\r\n    <![CDATA[<raw>]]>\r\n</config>\r\n<!-- after -->\r\n' \
  '<?xml version="1.0" encoding="ISO-8859-1"?>' >"$out/fuzz_xml/other"
printf '%s<a><b><c><d x="1"/></c></b><?pi data?>mixed<e f="g">h</e></a>' "$decl" >"$out/fuzz_xml/nested"

# T1/E1 card input: the packet seeds above as the card's receive blocks
# (status 1, the frame's length + 2, no error flags, the frame at byte 16),
# after 0, 4, 8 or 12 answers of the open sequence that succeed. Flags byte
# 0x20: T1, no daisy chain, jitter 2.
python3 - "$out/fuzz_receive_packets" "$out/fuzz_wan_frames" <<'PY'
import os, struct, sys
src, dst = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    data = open(os.path.join(src, name), "rb").read()
    pos, frames = 1, []
    while pos + 2 <= len(data):
        n = (data[pos] | data[pos + 1] << 8) % 2100
        frames.append(data[pos + 2:pos + 2 + n])
        pos += 2 + n
    for answers in (0, 4, 8, 12):
        out = bytearray([0x20]) + bytes([1]) * answers
        for f in frames:
            if len(f) > 2048:
                continue
            block = bytes([1]) + struct.pack("<H", len(f) + 2) + bytes(13) + f
            out += struct.pack("<H", len(block)) + block
        open(os.path.join(dst, f"{name}-a{answers}"), "wb").write(out)
PY

# Front panel: walks through the menus. The first byte picks the keypad
# variant, the main menu and the editors' modes; then key replies (0xFD and
# the variant's key byte, now and then no key), mostly onwards and in.
python3 - "$out/fuzz_panel_keys" <<'PY'
import random, sys
rng = random.Random(41)
keys = [b"NKMG", bytes([0xB7, 0xBB, 0xBE, 0xBD])]  # back, enter, previous, next
for n in range(24):
    walk = bytearray([n * 11 % 256])
    variant = keys[walk[0] & 1]
    for _ in range(rng.randrange(20, 120)):
        k = rng.choices(range(5), weights=[2, 4, 2, 5, 1])[0]
        walk += bytes([0xFD, variant[k] if k < 4 else 0])
    open(f"{sys.argv[1]}/walk{n}", "wb").write(walk)
PY

# Channel argument strings: the forms the channel records hold (quoted
# words, a protected password, more arguments than fit, non-ASCII names).
python3 - "$out/fuzz_channel_arguments" <<'PY'
import sys
seeds = [
    b"QuellvaneTransport /p 1770 /mip 224.1.1.1",
    b"  QuellvaneTransport   /p 1770  /mip 224.1.1.1 ",
    b'x "y z',
    b'x "" y',
    b'a\x06b "c\x06"',
    b"QuellvaneTransport /server 10.1.1.1 1770 /s_login ann /s_pass qvp1:0123456789abcdef0123456789abcdef",
    b"Q /s_pass plain",
    b'QuellvaneTransport /s_login "John Smith" /file "/srv/my clips/a b.rvxq"',
    b" ".join(b"/a%d" % i for i in range(45)),
    ("Kanal äöü 日本語 " * 6).encode() + b" /p 1",
]
for n, seed in enumerate(seeds, 1):
    open(f"{sys.argv[1]}/s{n}", "wb").write(seed)
PY

for t in $targets; do echo "$t: $(ls "$out/$t" | wc -l) seeds"; done
