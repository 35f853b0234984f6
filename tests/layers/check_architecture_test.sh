#!/usr/bin/env bash
# The architecture check (scripts/check-architecture.sh) on a copy of this
# tree's checked files, with one wrong claim at a time: the check must fail
# and name it; the unchanged copy passes.
#   check_architecture_test.sh CHECK SOURCE_ROOT WORK_DIR
set -euo pipefail
check="$1" src="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
tree="$work/tree"
fresh() {
  rm -rf "$tree"
  mkdir -p "$tree/scripts" "$tree/docs" "$tree/picture/x86"
  cp "$src/scripts/check_layers.sh" "$tree/scripts/"
  cp "$src/docs/architecture.md" "$tree/docs/"
  cp "$src/picture/conversions.h" "$tree/picture/"
  cp "$src/picture/x86/install_forms.cpp" "$tree/picture/x86/"
  for layer in platform platform/ui platform/vr utility foundation codec output filters transport decoder panel player tools; do
    mkdir -p "$tree/$layer"
  done
}
failures=0
# expect_fault NAME PATTERN: the check on $tree fails with PATTERN in its output.
expect_fault() {
  local out
  if out=$(bash "$check" "$tree" 2>&1); then
    echo "FAIL $1: the check passed"$'\n'"$out"
    failures=$((failures + 1))
  elif ! grep -qF "$2" <<<"$out"; then
    echo "FAIL $1: no \"$2\" in"$'\n'"$out"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

fresh
if ! bash "$check" "$tree"; then echo "FAIL the unchanged copy does not pass"; failures=$((failures + 1)); fi

fresh  # the doc forgets slot 7 again
sed -i 's/the YUV-to-RGB slots 5, 6, 7, 9 and 10/the YUV-to-RGB slots 5, 6, 9 and 10/' "$tree/docs/architecture.md"
expect_fault "YUV-to-RGB slot list" "YUV-to-RGB slots are \"5 6 9 10\", but InstallAvx2PictureKernels installs 5 6 7 9 10"

fresh  # the set-up stops installing an RGB-to-YUV slot the doc names
sed -i '/InstallConversion<kSlotRGB565DibToYUV420>/d' "$tree/picture/x86/install_forms.cpp"
expect_fault "RGB-to-YUV slot list" "RGB-to-YUV slots are \"11 12 13 15 16 17 43\""

fresh  # the drawing swaps two layers
sed -i 's/^platform -> foundation -> picture -> /platform -> picture -> foundation -> /' "$tree/docs/architecture.md"
expect_fault "layer order" "the layer order drawn is not the layer check's order"

fresh  # the layer check gains a layer the table lacks
mkdir -p "$tree/extra"
sed -i 's/^layers=(platform /layers=(platform extra /; s/^declare -A rank=(\[platform\]=0 /declare -A rank=([platform]=0 [extra]=0 /' \
  "$tree/scripts/check_layers.sh"
expect_fault "layer table row" "the layer table has no row for \`extra/\`"

fresh  # a test hook in a product header
printf 'void ResetEverythingForTest();\n' >"$tree/codec/state.h"
printf '// The count of parts, for tests.\nint Parts();\n' >"$tree/output/parts.h"
expect_fault "hook outside test_hooks.h" "codec/state.h:1: a test hook outside the layer's test_hooks.h"
expect_fault "\"for tests\" accessor" "output/parts.h:1: a test hook outside the layer's test_hooks.h"

fresh  # the same declarations in a test_hooks.h are where they belong
printf 'void ResetEverythingForTest();\n' >"$tree/codec/test_hooks.h"
if ! bash "$check" "$tree" >/dev/null; then echo "FAIL a hook in test_hooks.h is refused"; failures=$((failures + 1)); fi

fresh  # process-wide state in a header its layer's list does not name
printf '#pragma once\nextern int Counter;\nextern const int kLimit;\n' >"$tree/codec/counter.h"
printf '#pragma once\nextern const char* const kName;\n' >"$tree/codec/names.h"
printf '// Nothing yet.\n#pragma once\n' >"$tree/codec/process_globals.h"
printf '#pragma once\nextern int Panels;\n' >"$tree/panel/panels.h"
printf '#pragma once\nstruct Sink {\n  static void Flush();\n  static int shared;\n};\n' >"$tree/output/sink.h"
printf '#pragma once\nstruct Fine {\n  static constexpr int kSize = 4;\n  static const int kOther;\n};\n' >"$tree/output/fine.h"
expect_fault "unnamed process-wide state" "codec/counter.h: declares process-wide state that codec/process_globals.h does not name"
expect_fault "layer without a list" "panel/panels.h: declares process-wide state, but panel/ has no process_globals.h"
expect_fault "static data member" "output/sink.h: declares process-wide state, but output/ has no process_globals.h"
printf '#pragma once\n#include "output/sink.h"\n' >"$tree/output/process_globals.h"
printf '// counter.h: the one counter.\n#pragma once\n' >"$tree/codec/process_globals.h"
printf '#pragma once\n#include "panel/panels.h"\n' >"$tree/panel/process_globals.h"
# named (constants are not state): the copy passes
if ! bash "$check" "$tree" >/dev/null; then echo "FAIL named process-wide state is refused"; failures=$((failures + 1)); fi

((failures == 0)) || exit 1
