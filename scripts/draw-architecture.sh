#!/usr/bin/env bash
# Draws docs/architecture.svg, the data path of docs/architecture.md, with
# Graphviz's dot (Debian package graphviz; run by hand, the SVG is committed).
# Usage: scripts/draw-architecture.sh [OUTPUT.svg]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/architecture.svg}"
command -v dot >/dev/null || { echo "dot not found: apt-get install graphviz" >&2; exit 1; }
dot -Tsvg -o "$out" <<'DOT'
digraph quellvane {
  graph [rankdir=LR, fontname="Helvetica", fontsize=11, nodesep=0.25, ranksep=0.45, newrank=true];
  node  [shape=box, style="rounded,filled", fillcolor="#ffffff", fontname="Helvetica", fontsize=10];
  edge  [fontname="Helvetica", fontsize=9];

  subgraph cluster_inputs {
    label="inputs (transport/)"; style=filled; fillcolor="#eef4ff";
    file   [label="stream file\nstream_file_local"];
    http   [label="stream file over HTTP\nhttp_source, server_request"];
    socket [label="UDP / multicast / TCP\nip_sockets, stream_table"];
  }
  subgraph cluster_transport {
    label="transport/ threads"; style=filled; fillcolor="#eef4ff";
    receive [label="receive thread(s)\nreceive_thread: header, metadata,\nFEC, retransmission requests"];
    jitter  [label="jitter buffer\ndata_stack", shape=cylinder];
    check   [label="check-stack thread\npacket_pull, packet_parser,\naudio/ decode adapter"];
    frames  [label="frame stack\nframe_stack", shape=cylinder];
  }
  subgraph cluster_decoder {
    label="decoder/ threads"; style=filled; fillcolor="#eefbee";
    dthread [label="decoder thread\ndecoder_thread: geometry check,\ntiming, decode, standby, on-screen text"];
    slices  [label="slice threads (2, 4 or 8)\nslice_threads"];
    control [label="HTTP control listener\nhttp_control_listener"];
  }
  codec [label="codec/\npicture decoder, depacketizer", fillcolor="#fff7e6"];
  picture [label="picture/\nconversions, scalers,\nslice composition", fillcolor="#fff7e6"];
  subgraph cluster_output {
    label="output/ threads"; style=filled; fillcolor="#fdeeee";
    video [label="video output thread\nvideo_output: queue, standards\nconversion, paced presentation"];
    audio [label="audio output thread\naudio_output: ring, A/V clock"];
  }
  subgraph cluster_platform {
    label="platform/"; style=filled; fillcolor="#f2f2f2";
    window [label="X11 window\nx11_video_device"];
    sound  [label="sound card\nalsa_audio_device"];
  }
  recording [label="recording devices\n(memory, Y4M, null)", fillcolor="#f2f2f2"];
  panel [label="panel/\nfront panel: status lines,\nkeypad, menu", fillcolor="#f5eefb"];

  file -> receive; http -> receive; socket -> receive;
  receive -> jitter -> check -> frames;
  frames -> dthread [label="TransportPort\ngetNextFrame"];
  dthread -> codec [label="CodecPort"];
  dthread -> slices [label="slice areas"];
  slices -> codec;
  dthread -> video [label="VideoPort\nputFrame"];
  dthread -> audio [label="AudioPort\npush PCM"];
  video -> picture;
  video -> window; video -> recording;
  audio -> sound; audio -> recording;
  control -> dthread [label="stop, play\nthe request", style=dashed];
  dthread -> panel [label="PanelPort\ninput status", style=dashed];
}
DOT
echo "wrote $out"
