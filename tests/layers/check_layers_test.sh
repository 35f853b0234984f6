#!/usr/bin/env bash
# Makes a small tree with one fault of each kind the layer check knows, and
# one use of each kind it must let pass, runs the check on it and expects it
# to fail naming exactly the faults.
# Usage: check_layers_test.sh CHECK_SCRIPT WORK_DIR
set -euo pipefail
check=$1
tree=$2
rm -rf "$tree"
mkdir -p "$tree"/{platform/ui,platform/vr,player,utility,foundation,picture,codec,output,filters,transport/audio,decoder/main,panel,tools/sender,output/vr}
cd "$tree"

# Allowed: own layer, layers below, a header beside the file, system headers.
printf '#include "transport/metadata.h"\n#include "codec/depacketizer.h"\n#include "output/video_output.h"\n' \
  >transport/metadata.cpp
printf '#include "audio_decode.h"\n#include <gsm.h>\n' >transport/audio/audio_decode.cpp
printf '#include "tools/stream_writer/stream_packets.h"\n#include <netinet/in.h>\n' >tools/sender/sender.cpp
printf '#include <X11/Xlib.h>\n#include <alsa/asoundlib.h>\n' >platform/x11.cpp
printf '#include <FL/Fl.H>\n' >platform/ui/window.cpp
printf '#include <GL/glx.h>\n#include <EGL/egl.h>\n#include <X11/Xlib.h>\n' >platform/vr/gpu_device.cpp
printf '#include "decoder/decoder_core.h"\n#include "platform/ui/window.h"\n' >player/player_window.cpp
printf '#include "utility/aes.h"\n#include "platform/sync.h"\n' >utility/http_client.cpp
printf '#include "filters/dering.h"\n#include "codec/kernel_slots.h"\n' >filters/dering.cpp
printf '#include "filters/install.h"\n' >decoder/wiring.cpp
printf '#include "codec/test_hooks.h"\n' >codec/cpu_info.cpp
printf '#include "decoder/panel_port.h"\n' >panel/panel_wiring.cpp
printf '#include "panel/panel_wiring.h"\n#include "decoder/wiring.h"\n' >decoder/main/main.cpp
# Faults.
printf '#include "decoder/decoder_core.h"\n' >transport/frame_stack.cpp
printf '#include "output/video_output.h"\n' >codec/sideways.h
printf '  #  include "tests/support/virtual_display.h"\n' >foundation/log.cpp
printf '#include "../decoder/wiring.h"\n' >picture/compose.cpp
printf '#include <alsa/asoundlib.h>\n' >output/direct_audio.cpp
printf '#include <FL/Fl_Window.H>\n' >player/skin.cpp
printf '#include <GL/glcorearb.h>\n' >platform/x11_window.cpp
printf '#include <EGL/egl.h>\n' >output/vr/vr_renderer.cpp
printf '#include "player/player_window.h"\n' >tools/sender/window.cpp
printf '#include "codec/picture_format.h"\n' >tools/sender/packets.cpp
printf '#include "foundation/md5.h"\n' >utility/md5.cpp
printf '#include "utility/aes.h"\n' >decoder/cipher.cpp
printf '#include "filters/dering.h"\n' >codec/deblock.cpp
printf '#include "transport/metadata.h"\n' >filters/noise.cpp
printf '#include "codec/test_hooks.h"\n' >codec/cpu_info.h
printf '#include "picture/test_hooks.h"\n' >decoder/scaling.cpp
printf '#include "panel/front_panel.h"\n' >decoder/decoder_thread.cpp
printf '#include "player/player_window.h"\n' >panel/front_panel.cpp
printf '#include "tools/stream_writer/stream_packets.h"\n' >decoder/main/writer.cpp

cat >platform/CMakeLists.txt <<'CM'
add_library(qv_platform STATIC a.cpp)
CM
cat >foundation/CMakeLists.txt <<'CM'
add_library(qv_foundation STATIC a.cpp)
CM
cat >utility/CMakeLists.txt <<'CM'
add_library(qv_utility STATIC a.cpp)
target_link_libraries(qv_utility PUBLIC qv_platform qv_foundation)
CM
cat >codec/CMakeLists.txt <<'CM'
add_library(qv_codec STATIC a.cpp)
target_link_libraries(qv_codec PUBLIC qv_platform)  # qv_decoder in a comment is no link
CM
cat >output/CMakeLists.txt <<'CM'
add_library(qv_output STATIC a.cpp)
target_link_libraries(qv_output
                      PUBLIC qv_platform
                             qv_codec)
CM
cat >decoder/CMakeLists.txt <<'CM'
add_library(qv_decoder STATIC a.cpp)
add_executable(quellvane main.cpp)
target_link_libraries(quellvane PRIVATE qv_panel qv_decoder qv_sender)
target_link_libraries(qv_decoder PUBLIC qv_panel)
CM
cat >panel/CMakeLists.txt <<'CM'
add_library(qv_panel STATIC a.cpp)
target_link_libraries(qv_panel PUBLIC qv_decoder)
CM
mkdir -p tools/stream_writer
cat >tools/stream_writer/CMakeLists.txt <<'CM'
add_library(qv_stream_writer STATIC a.cpp)
CM
cat >tools/sender/CMakeLists.txt <<'CM'
add_library(qv_sender STATIC a.cpp)
target_link_libraries(qv_sender PUBLIC qv_stream_writer qv_foundation)
CM

expected=$(cat <<'TXT'
codec/cpu_info.h:1: includes "codec/test_hooks.h": test hooks are for tests and their own layer's sources
codec/deblock.cpp:1: includes "filters/dering.h": filters is not below codec
codec/sideways.h:1: includes "output/video_output.h": output is not below codec
decoder/CMakeLists.txt: quellvane links qv_sender: tools is not below decoder
decoder/CMakeLists.txt: qv_decoder links qv_panel: panel is not below decoder
decoder/cipher.cpp:1: includes "utility/aes.h": utility is not below decoder
decoder/decoder_thread.cpp:1: includes "panel/front_panel.h": panel is not below decoder
decoder/main/writer.cpp:1: includes "tools/stream_writer/stream_packets.h": tools is not below decoder
decoder/scaling.cpp:1: includes "picture/test_hooks.h": test hooks are for tests and their own layer's sources
filters/noise.cpp:1: includes "transport/metadata.h": transport is not below filters
foundation/log.cpp:1: includes "tests/support/virtual_display.h", which is outside the layers
output/CMakeLists.txt: qv_output links qv_codec: codec is not below output
output/direct_audio.cpp:1: includes <alsa/asoundlib.h>: only platform/ uses X11 and ALSA
output/vr/vr_renderer.cpp:1: includes <EGL/egl.h>: only platform/vr/ uses OpenGL
panel/front_panel.cpp:1: includes "player/player_window.h": player is not below panel
picture/compose.cpp:1: includes "../decoder/wiring.h", which climbs out of the folder
platform/x11_window.cpp:1: includes <GL/glcorearb.h>: only platform/vr/ uses OpenGL
player/skin.cpp:1: includes <FL/Fl_Window.H>: only platform/ui/ uses the window toolkit
tools/sender/CMakeLists.txt: qv_sender links qv_foundation: tools/ links no library of the decoder
tools/sender/packets.cpp:1: includes "codec/picture_format.h": tools/ uses no layer of the decoder
tools/sender/window.cpp:1: includes "player/player_window.h": tools/ uses no layer of the decoder
transport/frame_stack.cpp:1: includes "decoder/decoder_core.h": decoder is not below transport
utility/CMakeLists.txt: qv_utility links qv_foundation: foundation is not below utility
utility/md5.cpp:1: includes "foundation/md5.h": foundation is not below utility
TXT
)
set +e
output=$(bash "$check" "$tree" 2>&1)
status=$?
set -e
got=$(printf '%s\n' "$output" | grep -v 'violation(s)' | sed 's/^layer check: //' | sort)
if [[ $status -ne 1 || $got != "$expected" ]]; then
  echo "the layer check exited with $status and said:"
  printf '%s\n' "$output"
  echo "--- expected exit status 1 and:"
  printf '%s\n' "$expected"
  exit 1
fi
echo "the layer check named each of the 24 faults and nothing else"
