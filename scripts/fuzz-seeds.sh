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
         fuzz_http_reply fuzz_fec_groups"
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
stream c1 --size 64x64 --slices 4 --frames 3
stream c2 --size 64x128 --slices 8 --frames 3
stream c3 --size 64x64 --slices 2 --frames 3 --chroma 422
stream c4 --size 64x64 --slices 4 --frames 3 --chroma 422 --fec erasure:6,2
stream c5 --size 1280x64 --slices 8 --frames 2 --q 15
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

for t in $targets; do echo "$t: $(ls "$out/$t" | wc -l) seeds"; done
