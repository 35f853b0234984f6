#!/usr/bin/env bash
# Counts the mutable variables of namespace or class scope in the product
# libraries (writable data and bss, not read-only), and how many of them
# other files and other layers use.
#   bash scripts/count-globals.sh BUILD_DIR [--list]
set -euo pipefail
build="${1:?usage: count-globals.sh BUILD_DIR [--list]}"
list="${2:-}"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
libs=(platform platform/ui platform/vr utility foundation picture codec output filters transport decoder panel player)
for l in "${libs[@]}"; do
  name="qv_${l//\//_}"
  a="$build/$l/lib$name.a"
  [ -f "$a" ] || continue
  # defined mutable data objects: section .data/.bss/.tbss/.tdata (not .rel.ro)
  objdump -t "$a" | awk -v L="$l" '
    / O / && ($4 ~ /^\.(bss|data|tbss|tdata)/) && $4 !~ /rel\.ro/ {
      vis = ($2 ~ /g/ || $2 ~ /u/) ? "global" : "local";
      print L "\t" vis "\t" $NF
    }' | grep -v -E '_ZGV|_ZTV|_ZTI|_ZTS|__odr_asan|\.L' >> "$tmp/defs" || true
  # undefined references from this library
  nm -u "$a" 2>/dev/null | awk -v L="$l" 'NF==2 && $1=="U" {print L "\t" $2}' | sort -u >> "$tmp/uses" || true
done
sort -u "$tmp/defs" -o "$tmp/defs"
echo "layer            all  external  used-from-another-layer"
total_all=0; total_ext=0; total_cross=0
for l in "${libs[@]}"; do
  all=$(awk -F'\t' -v L="$l" '$1==L' "$tmp/defs" | wc -l)
  [ "$all" -gt 0 ] || continue
  ext=$(awk -F'\t' -v L="$l" '$1==L && $2=="global"' "$tmp/defs" | wc -l)
  awk -F'\t' -v L="$l" '$1==L && $2=="global" {print $3}' "$tmp/defs" | sort -u > "$tmp/ext_$$"
  awk -F'\t' -v L="$l" '$1!=L {print $2}' "$tmp/uses" | sort -u > "$tmp/other_$$"
  cross=$(comm -12 "$tmp/ext_$$" "$tmp/other_$$" | wc -l)
  printf '%-16s %4d %9d %24d\n' "$l" "$all" "$ext" "$cross"
  if [ "$list" = "--list" ]; then
    comm -12 "$tmp/ext_$$" "$tmp/other_$$" | c++filt | sed 's/^/    cross: /'
    comm -23 "$tmp/ext_$$" "$tmp/other_$$" | c++filt | sed 's/^/    ext:   /'
  fi
  total_all=$((total_all + all)); total_ext=$((total_ext + ext)); total_cross=$((total_cross + cross))
done
printf '%-16s %4d %9d %24d\n' total "$total_all" "$total_ext" "$total_cross"
