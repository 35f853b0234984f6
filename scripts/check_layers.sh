#!/usr/bin/env bash
# Fails when a library reaches a layer above its own. The layers, lowest
# first (codec and output stand side by side and do not reach each other, nor
# do filters and transport):
#
#   platform -> foundation -> picture -> codec, output -> filters, transport -> decoder -> panel -> player
#
# The decoder reaches the front panel (panel/) only through the port the
# programs fill (decoder/panel_port.h). A program (a layer's main/ folder,
# an add_executable of a layer's CMakeLists.txt) wires the libraries
# together: it may use every layer but tools.
#
# utility stands apart: it uses only platform, and no other layer uses it.
# tools (our stream writer, the decoder's oracle) stands apart from them all:
# it includes and links no other layer, and no other layer uses it, so that
# the writer shares no code with the decoder it checks.
#
# Checked: every #include "..." line of the layers' sources (a header of a
# layer above, a path outside the layers or one that climbs out with "..",
# X11 or ALSA headers outside platform/, the window toolkit's FL/ headers
# outside platform/ui/, OpenGL's GL/, EGL/ and KHR/ headers outside
# platform/vr/, a layer's test_hooks.h in a header or in another layer), and
# every target_link_libraries line of the layers' CMakeLists.txt (a library
# or program linking one of a layer above). tests/, bench/ and fuzz/ may use
# anything.
#
# Usage: scripts/check_layers.sh [SOURCE_ROOT]   (default: this repository)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

layers=(platform utility foundation picture codec output filters transport decoder panel player tools)
declare -A rank=([platform]=0 [utility]=1 [foundation]=1 [picture]=2 [codec]=3 [output]=3 [filters]=4 [transport]=4
                 [decoder]=5 [panel]=6 [player]=7 [tools]=7)
# May code of layer $1 use layer $2?
allowed() {
  [[ $1 == "$2" ]] && return 0
  [[ $1 == program ]] && { [[ $2 != tools ]]; return; }
  [[ $1 == tools || $2 == tools ]] && return 1
  [[ $1 == utility ]] && { [[ $2 == platform ]]; return; }
  [[ $2 == utility ]] && return 1
  ((rank[$2] < rank[$1]))
}

failures=0
fail() {
  echo "layer check: $*" >&2
  failures=$((failures + 1))
}

# ---- include lines
present=()
for layer in "${layers[@]}"; do [[ -d $layer ]] && present+=("$layer"); done
if ((${#present[@]} == 0)); then
  echo "layer check: no layer folder under $root" >&2
  exit 2
fi
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  layer=${file%%/*}
  as=$layer
  [[ $file == */main/* && $layer != tools ]] && as=program
  if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
    path=${BASH_REMATCH[1]}
    first=${path%%/*}
    if [[ /$path/ == */../* ]]; then
      fail "$file:$line: includes \"$path\", which climbs out of the folder"
    elif [[ $path != */* ]]; then
      :  # a header beside the file
    elif [[ -z ${rank[$first]+x} ]]; then
      fail "$file:$line: includes \"$path\", which is outside the layers"
    elif [[ $layer == tools && $first != tools ]]; then
      fail "$file:$line: includes \"$path\": tools/ uses no layer of the decoder"
    elif ! allowed "$as" "$first"; then
      fail "$file:$line: includes \"$path\": $first is not below $layer"
    elif [[ $path == */test_hooks.h && ($file == *.h || $first != "$layer") ]]; then
      fail "$file:$line: includes \"$path\": test hooks are for tests and their own layer's sources"
    fi
  elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<((X11|alsa)/[^\>]*)\> ]]; then
    [[ $layer == platform ]] || fail "$file:$line: includes <${BASH_REMATCH[1]}>: only platform/ uses X11 and ALSA"
  elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(FL/[^\>]*)\> ]]; then
    [[ $file == platform/ui/* ]] ||
      fail "$file:$line: includes <${BASH_REMATCH[1]}>: only platform/ui/ uses the window toolkit"
  elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<((GL|EGL|KHR)/[^\>]*)\> ]]; then
    [[ $file == platform/vr/* ]] || fail "$file:$line: includes <${BASH_REMATCH[1]}>: only platform/vr/ uses OpenGL"
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' --include='*.h' --include='*.cpp' --include='*.inc' \
           "${present[@]}" || true)

# ---- link lines
# One record per add_library, add_executable and target_link_libraries
# command of the layers' CMakeLists.txt: "KIND FILE NAME WORDS...".
mapfile -t records < <(
  find "${present[@]}" -name CMakeLists.txt -print0 | sort -z | xargs -0 awk '
    function flush() {
      gsub(/[()]/, " ", body)
      n = split(body, w, /[ \t]+/)
      out = kind " " file
      for (i = 1; i <= n; i++) if (w[i] != "") out = out " " w[i]
      print out
    }
    {
      sub(/#.*/, "")
      line = $0
      while (line != "") {
        if (kind == "") {
          if (!match(line, /(add_library|add_executable|target_link_libraries)[ \t]*\(/)) break
          kind = substr(line, RSTART, RLENGTH)
          sub(/[ \t]*\($/, "", kind)
          file = FILENAME
          line = substr(line, RSTART + RLENGTH)
          body = ""
        }
        p = index(line, ")")
        if (p == 0) { body = body " " line; break }
        body = body " " substr(line, 1, p - 1)
        line = substr(line, p + 1)
        flush()
        kind = ""
      }
    }')
declare -A target_layer=()
declare -A program=()
for record in "${records[@]}"; do
  read -r kind file name _ <<<"$record"
  [[ $kind == target_link_libraries ]] || target_layer[$name]=${file%%/*}
  [[ $kind == add_executable ]] && program[$name]=1
done
for record in "${records[@]}"; do
  read -r -a words <<<"$record"
  [[ ${words[0]} == target_link_libraries ]] || continue
  file=${words[1]}
  layer=${file%%/*}
  as=$layer
  [[ -n ${program[${words[2]}]+x} && $layer != tools ]] && as=program
  for word in "${words[@]:3}"; do
    [[ -n ${target_layer[$word]+x} ]] || continue
    if [[ $layer == tools && ${target_layer[$word]} != tools ]]; then
      fail "$file: ${words[2]} links $word: tools/ links no library of the decoder"
    elif ! allowed "$as" "${target_layer[$word]}"; then
      fail "$file: ${words[2]} links $word: ${target_layer[$word]} is not below $layer"
    fi
  done
done

if ((failures > 0)); then
  echo "layer check: $failures violation(s); the order is platform -> foundation -> picture -> codec, output" \
       "-> filters, transport -> decoder -> panel -> player, programs may use every layer but tools," \
       "utility uses only platform, and tools uses no other layer" \
       "(docs/architecture.md)" >&2
  exit 1
fi
echo "layer check: ${#present[@]} layers, include and link lines in order"
