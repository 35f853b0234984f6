#!/usr/bin/env bash
# Checks the claims of docs/architecture.md that the code can confirm, and
# fails naming each one that no longer holds:
#   - the layer order drawn under "## Layers" is the order scripts/check_layers.sh
#     enforces (its rank table), and the layer table has a row for every layer
#     folder that check names;
#   - the slot lists of the AVX2 level (the YUV-to-RGB and RGB-to-YUV slots of
#     the conversion table) are the slots the AVX2 picture set-up installs
#     (picture/x86/install_forms.cpp), by their numbers in picture/conversions.h;
#   - test hooks are declared only in the layers' test_hooks.h: no other
#     header of a layer declares a ...ForTest name or a "for tests" entry;
#   - state the whole process shares is named per layer: every header of a
#     layer that declares a mutable variable for other files (an extern
#     declaration or a static data member, not const) is named in that layer's
#     process_globals.h, so every use of it from another file, of the layer
#     or another, goes through a header the layer's list names.
#
# Usage: scripts/check-architecture.sh [SOURCE_ROOT] [DOC]
#   (default: this repository and its docs/architecture.md)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
doc="${2:-$root/docs/architecture.md}"
cd "$root"

failures=0
fail() {
  echo "architecture check: $*" >&2
  failures=$((failures + 1))
}

# ---- the layer order
# The rank table of the layer check: "[name]=rank" pairs, and the layers in
# their listed order.
ranks=$(awk '/^declare -A rank=/{on=1} on{print} on && /\)$/{exit}' scripts/check_layers.sh |
          grep -oE '\[[a-z_]+\]=[0-9]+' || true)
order=$(sed -n 's/^layers=(\(.*\))$/\1/p' scripts/check_layers.sh)
[[ -n $ranks && -n $order ]] || fail "scripts/check_layers.sh: no layers=(...) line or rank table found"
declare -A rank=()
for pair in $ranks; do
  name=${pair#[}; name=${name%%]*}
  rank[$name]=${pair#*=}
done
# The chain: the layers of each rank joined by ", ", ranks joined by " -> ";
# utility and tools stand apart (their own lines).
chain=""
for r in $(printf '%s\n' "${rank[@]}" | sort -n -u); do
  group=""
  for name in $order; do
    [[ $name == utility || $name == tools ]] && continue
    [[ ${rank[$name]-} == "$r" ]] || continue
    group+="${group:+, }$name"
  done
  [[ -n $group ]] && chain+="${chain:+ -> }$group"
done
drawn=$(awk '/^## Layers/{inlayers=1} inlayers && /^```/{n++; next} inlayers && n==1 {print} n>=2 {exit}' "$doc")
[[ -n $drawn ]] || fail "$doc: no drawing of the layer order under \"## Layers\""
grep -qxF "$chain" <<<"$drawn" ||
  fail "$doc: the layer order drawn is not the layer check's order: expected \"$chain\" in:"$'\n'"$drawn"
grep -qxF "platform -> utility" <<<"$drawn" || fail "$doc: the drawing lacks \"platform -> utility\""
grep -qxF "tools" <<<"$drawn" || fail "$doc: the drawing lacks \"tools\" on a line of its own"
rows=$(grep -oE '^\| `[a-z_/]+/` \|' "$doc" | sed -E 's/^\| `([a-z_/]+)\/` \|/\1/' || true)
for name in $order; do
  [[ -d $name ]] || continue
  grep -qxF "$name" <<<"$rows" || fail "$doc: the layer table has no row for \`$name/\`"
done
for name in $rows; do
  [[ -d $name ]] || fail "$doc: the layer table names \`$name/\`, which is not a folder"
  top=${name%%/*}
  [[ -n ${rank[$top]+x} ]] || fail "$doc: the layer table names \`$name/\`, which the layer check does not know"
done

# ---- the AVX2 level's conversion slots
declare -A slotNumber=()
while read -r name number; do
  slotNumber[$name]=$number
done < <(grep -oE 'kSlot[A-Za-z0-9_]+ = [0-9]+' picture/conversions.h | sed 's/ = / /')
installed=$(awk '/^void InstallAvx2PictureKernels\(\)/{on=1} on{print} on && /^}/{exit}' picture/x86/install_forms.cpp |
              grep -oE 'InstallConversion<kSlot[A-Za-z0-9_]+>' | sed -E 's/InstallConversion<(.*)>/\1/' || true)
[[ -n $installed ]] || fail "picture/x86/install_forms.cpp: no InstallAvx2PictureKernels with conversion slots"
toRgb=() toYuv=()
for name in $installed; do
  number=${slotNumber[$name]-}
  [[ -n $number ]] || { fail "picture/conversions.h: no number for $name"; continue; }
  if [[ $name =~ ^kSlotYUV4[0-9]+To ]]; then toRgb+=("$number"); elif [[ $name =~ ToYUV ]]; then toYuv+=("$number"); fi
done
sorted() { printf '%s\n' "$@" | sort -n -u | paste -sd' ' -; }
# "5, 6, 7, 9 and 10" -> "5 6 7 9 10"
numbers() { grep -oE '[0-9]+' <<<"$1" | sort -n -u | paste -sd' ' - || true; }
avx2=$(grep -oE "at the cascade's AVX2 level [^()]*" "$doc" | head -n 1 || true)
[[ -n $avx2 ]] || fail "$doc: no \"at the cascade's AVX2 level\" slot list"
claimRgb=$(grep -oE 'the YUV-to-RGB slots [0-9, and]+[0-9]' <<<"$avx2" || true)
claimYuv=$(grep -oE 'the RGB-to-YUV slots [0-9, and]+[0-9]' <<<"$avx2" || true)
for kind in YUV-to-RGB RGB-to-YUV; do
  if [[ $kind == YUV-to-RGB ]]; then claim=$claimRgb code=$(sorted "${toRgb[@]}"); else claim=$claimYuv code=$(sorted "${toYuv[@]}"); fi
  if [[ -z $claim ]]; then
    fail "$doc: the AVX2 level names no $kind slots (the set-up installs $code)"
  elif [[ $(numbers "$claim") != "$code" ]]; then
    fail "$doc: the AVX2 level's $kind slots are \"$(numbers "$claim")\", but InstallAvx2PictureKernels installs $code"
  fi
done

# ---- test hooks only in test_hooks.h
while IFS= read -r hit; do
  file=${hit%%:*} rest=${hit#*:}
  fail "$file:${rest%%:*}: a test hook outside the layer's test_hooks.h: ${rest#*:}"
done < <(grep -rnE --include='*.h' '[A-Za-z0-9_]ForTest\b|[Ff]or tests\b' \
           platform utility foundation picture codec output filters transport decoder panel player 2>/dev/null |
           grep -v '/test_hooks\.h:' || true)

# ---- process-wide state named in each layer's process_globals.h
for layer in platform utility foundation picture codec output filters transport decoder panel player; do
  [[ -d $layer ]] || continue
  list=$layer/process_globals.h
  while IFS= read -r header; do
    [[ $header == "$list" || $header == */test_hooks.h ]] && continue
    # named by its path, or by its path inside the layer ("x86/forms.h")
    rel=${header#"$layer"/}
    if [[ ! -f $list ]]; then
      fail "$header: declares process-wide state, but $layer/ has no process_globals.h naming it"
    elif ! grep -qF "$header" "$list" && ! grep -qE "(^|[^A-Za-z0-9_/.])${rel//./\\.}([^A-Za-z0-9_]|$)" "$list"; then
      fail "$header: declares process-wide state that $list does not name"
    fi
  done < <(grep -rlE --include='*.h' -e '^extern ' -e '^\s+static ' "$layer" |
             while IFS= read -r h; do
               { grep -E '^extern ' "$h" | grep -qvE '^extern (const |constexpr |"C"|template )'; } ||
                 { grep -E '^\s+static [^()]*;\s*(//.*)?$' "$h" | grep -qvE 'static (const|constexpr|inline) '; } &&
                 echo "$h"
             done | sort || true)
done

if ((failures > 0)); then
  echo "architecture check: $failures claim(s) of $doc or the hook rule do not hold" >&2
  exit 1
fi
echo "architecture check: layer order and table, AVX2 conversion slots, test hooks and process-wide state agree with the code"
