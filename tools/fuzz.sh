#!/usr/bin/env bash
# Fuzzes the archive, image-file and arrangement-description readers with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer:
#   tools/fuzz.sh SECONDS [TARGET...]
# TARGET is one of exception xform image model tool params dof align description (default: all, one
# after another).
# Builds build-fuzz/ with clang-14, writes the seed corpus and the dictionary of registered type
# names, then runs each target for SECONDS on one core: one second at most per input, 256 MB at
# most per allocation (257 MB for libFuzzer: the largest image, 2^28 bytes, comes with the
# allocator's alignment header), leaks reported. The corpus grows in build-fuzz/corpus/<target>; inputs
# that found something are kept in build-fuzz/findings/<target>/; each run's log ends with
# libFuzzer's statistics (build-fuzz/logs/<target>.log). Exits 1 when any target found something.
# FUZZ_JOBS=N runs N targets at once; FUZZ_RUNS=N stops each target after N inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: tools/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(exception xform image model tool params dof align description)
build=build-fuzz

bash tools/install-deps.sh --fuzz
cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DPLIA_FUZZ=ON -DPLIA_BUILD_TESTS=OFF -DPLIA_BUILD_BENCH=OFF -DPLIA_BUILD_TOOLS=OFF >/dev/null
cmake --build $build -j"$(nproc)"
seeds=$build/initial
$build/fuzz/plia_fuzz_corpus $seeds
mkdir -p $build/logs

fuzz_one() {
  local t=$1
  mkdir -p $build/corpus/$t $build/findings/$t
  # -close_fd_mask=2 silences the image codecs' own complaints about corrupt files; libFuzzer
  # and the sanitizers keep reporting on their own descriptor.
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     $build/fuzz/fuzz_$t $build/corpus/$t $seeds/$t -dict=$seeds/plia.dict \
       -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -timeout=1 -malloc_limit_mb=257 \
       -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 -close_fd_mask=2 \
       -artifact_prefix=$build/findings/$t/ >$build/logs/$t.log 2>&1; then
    echo "$t: $(grep -E '^stat::number_of_executed_units' $build/logs/$t.log | awk '{print $2}') inputs, no finding"
  else
    echo "$t: FINDING, see $build/logs/$t.log and $build/findings/$t/"
    return 1
  fi
}

status=0
jobs=${FUZZ_JOBS:-1}
running=0
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
