#!/usr/bin/env bash
# What the auxiliary noise filters and the denoiser achieve: ffmpeg makes
# test pictures (testsrc2, mandelbrot, gradients at 704x576), adds noise with
# its noise filter at two strengths, and denoises them with its own hqdn3d;
# filters_psnr runs every filter of ours on the same noisy picture. Each line
# gives the luma PSNR against the clean picture before and after.
#
# Usage: scripts/filters-psnr.sh [BUILD_DIR]   (a build with -DQV_BENCH=ON;
#        default build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
tool="$build/bench/filters/filters_psnr"
[[ -x $tool ]] || { echo "filters-psnr: $tool is missing (configure with -DQV_BENCH=ON and build filters_psnr)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "filters-psnr: ffmpeg is not installed" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
size=704x576
raw=(-f rawvideo -pix_fmt yuv420p -s "$size")
run=(ffmpeg -v error -y)

printf '%-24s %-34s %6s %6s %6s\n' picture filter noisy after gain
for source in testsrc2 mandelbrot gradients; do
  options="size=$size:rate=25"
  # gradients: fixed colours; its dither still moves its figures by a few
  # hundredths of a dB from run to run.
  [[ $source == gradients ]] && options+=":seed=3"
  "${run[@]}" -f lavfi -i "$source=$options" -frames:v 1 -pix_fmt yuv420p -f rawvideo "$work/clean.yuv"
  for strength in 10 20; do
    label="$source/noise=$strength"
    "${run[@]}" "${raw[@]}" -i "$work/clean.yuv" -vf "noise=alls=$strength:allf=t:all_seed=7" \
      -f rawvideo "$work/noisy.yuv"
    "$tool" "$work/clean.yuv" "$work/noisy.yuv" 704 576 "$label"
    for options in "" "=8:6:12:9" "=24:18:36:27"; do
      "${run[@]}" "${raw[@]}" -i "$work/noisy.yuv" -vf "hqdn3d$options" -f rawvideo "$work/hqdn3d.yuv"
      "$tool" --compare "$work/clean.yuv" "$work/hqdn3d.yuv" 704 576 "$label" "ffmpeg hqdn3d${options:-} (after)"
    done
  done
done
