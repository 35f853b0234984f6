#!/usr/bin/env bash
# Runs the libFuzzer targets for a set time each and keeps a small corpus of
# each in the repository.
#
#   scripts/fuzz-run.sh [-b BUILD_DIR] [-t SECONDS] [-n RUNS] [-j JOBS] [-k] [TARGET...]
#
#   -b  the fuzz build (default build-fuzz; configured here when missing with
#       CC=clang CXX=clang++ -DQV_FUZZ=ON -DQV_TESTS=OFF)
#   -t  seconds of fuzzing per target (default 600)
#   -n  stop a target after this many executions too (whichever of -t and
#       -n comes first; default no limit)
#   -j  targets fuzzed at once, one process each (default 2), at nice 10
#   -k  keep: merge what the run found into fuzz/corpus/TARGET/ (a small set
#       of inputs that reaches every edge the repository's corpus and the
#       run's corpus reach together; edges, not hit counts, keep it small).
#       Inputs with names of their own (not a 40-digit hash) are the inputs
#       of findings and stay as they are.
#   TARGET  names (fuzz_xml ...), each optionally with its own time
#       (fuzz_bmp:300); default every fuzz_* program of the build
#
# Each target starts from fuzz/corpus/TARGET/, the writer-made seeds
# (scripts/fuzz-seeds.sh) and what earlier runs of this build found
# (BUILD_DIR/fuzz-work/TARGET/). Findings go to BUILD_DIR/fuzz-findings/;
# logs to BUILD_DIR/fuzz-logs/. Prints one line per target (executions,
# seconds, rate, coverage, findings) and exits 1 when anything was found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=build-fuzz
seconds=600
jobs=2
keep=0
runs_limit=-1
while getopts "b:t:n:j:k" opt; do
  case $opt in
    b) build=$OPTARG ;;
    t) seconds=$OPTARG ;;
    n) runs_limit=$OPTARG ;;
    j) jobs=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,24p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [[ ! -f $build/CMakeCache.txt ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DQV_FUZZ=ON -DQV_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j3 >/dev/null
bash "$root/scripts/fuzz-seeds.sh" "$build" >/dev/null

declare -A program
while IFS= read -r p; do program[$(basename "$p")]=$p; done < <(find "$build/fuzz" -type f -name 'fuzz_*' -perm -u+x)
targets=("$@")
((${#targets[@]})) || mapfile -t targets < <(printf '%s\n' "${!program[@]}" | sort)

mkdir -p "$build/fuzz-work" "$build/fuzz-findings" "$build/fuzz-logs"
# Longest input per target: the stream and slice targets' seeds are whole
# files of several pictures.
max_len() {
  case $1 in
    fuzz_stream_file) echo 12000 ;;
    fuzz_compose_slices | fuzz_receive_packets) echo 8192 ;;
    *) echo 4096 ;;
  esac
}
dict() {
  case $1 in
    fuzz_http_source) echo "-dict=$root/fuzz/transport/http.dict" ;;
    fuzz_control_request) echo "-dict=$root/fuzz/control/request.dict" ;;
    fuzz_http_reply) echo "-dict=$root/fuzz/utility/http_reply.dict" ;;
  esac
}

run_one() {
  local t=$1 work=$build/fuzz-work/$1 time=$2
  mkdir -p "$work"
  [[ -d $root/fuzz/corpus/$t ]] && cp -n "$root/fuzz/corpus/$t"/* "$work"/ 2>/dev/null || true
  [[ -d $build/fuzz-seeds/$t ]] && cp -n "$build/fuzz-seeds/$t"/* "$work"/ 2>/dev/null || true
  # shellcheck disable=SC2046
  nice -n 10 "${program[$t]}" -max_total_time="$time" -runs="$runs_limit" -timeout=25 -rss_limit_mb=3072 -max_len="$(max_len "$t")" \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$t-" $(dict "$t") "$work" \
    >"$build/fuzz-logs/$t.log" 2>&1 || true
}

running=0
declare -A time_of
for i in "${!targets[@]}"; do
  entry=${targets[$i]}
  targets[$i]=${entry%%:*}
  time_of[${entry%%:*}]=$([[ $entry == *:* ]] && echo "${entry#*:}" || echo "$seconds")
done
for t in "${targets[@]}"; do
  if [[ -z ${program[$t]+x} ]]; then
    echo "fuzz-run: no target $t in $build" >&2
    exit 2
  fi
  run_one "$t" "${time_of[$t]}" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

found=0
printf '%-24s %12s %8s %9s %7s %s\n' target executions seconds exec/s cov findings
for t in "${targets[@]}"; do
  log=$build/fuzz-logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  n=$(find "$build/fuzz-findings" -name "$t-*" | wc -l)
  found=$((found + n))
  rate=$([[ -n $runs && -n $secs && $secs -gt 0 ]] && echo $((runs / secs)) || echo -)
  printf '%-24s %12s %8s %9s %7s %s\n' "$t" "${runs:--}" "${secs:--}" "$rate" "${cov:--}" "$n"
  if ((keep)); then
    mkdir -p "$root/fuzz/corpus/$t"
    merged=$(mktemp -d)
    nice -n 10 "${program[$t]}" -merge=1 -use_counters=0 -timeout=25 -max_len="$(max_len "$t")" "$merged" \
      "$root/fuzz/corpus/$t" "$build/fuzz-work/$t" >>"$log" 2>&1 || true
    if [[ -n $(ls -A "$merged") ]]; then
      # The named inputs stay under their names and not again as a copy.
      for f in "$root/fuzz/corpus/$t"/*; do
        name=$(basename "$f")
        if [[ $name =~ ^[0-9a-f]{40}$ ]]; then
          rm -f "$f"
        else
          rm -f "$merged/$(sha1sum <"$f" | cut -d' ' -f1)"
        fi
      done
      cp "$merged"/* "$root/fuzz/corpus/$t"/ 2>/dev/null || true
    fi
    rm -rf "$merged"
  fi
done
((found == 0)) || { echo "fuzz-run: $found finding(s) in $build/fuzz-findings" >&2; exit 1; }
