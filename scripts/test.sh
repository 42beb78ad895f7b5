#!/usr/bin/env bash
# Installs what Lumeno needs, then builds and runs every test: the normal build in build/, a
# build with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, and, where clang
# is available, each fuzz target for a bounded time in build-fuzz/. Fails on any failure.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
JOBS="$(nproc)"
FUZZ_SECONDS="${LUMENO_FUZZ_SECONDS:-60}"
export QT_QPA_PLATFORM=offscreen

bash "$ROOT/scripts/install-deps.sh"

echo "== build/: build and tests"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENO_BENCH=ON
cmake --build "$ROOT/build" -j"$JOBS"
(cd "$ROOT/build" && ctest --output-on-failure -j"$JOBS")

echo "== build-asan/: tests under the sanitizers"
cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DLUMENO_SANITIZE=ON -DLUMENO_BENCH=OFF
cmake --build "$ROOT/build-asan" -j"$JOBS"
(cd "$ROOT/build-asan" &&
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --output-on-failure -j"$JOBS")

if command -v clang++ >/dev/null 2>&1; then
  echo "== build-fuzz/: fuzz targets, ${FUZZ_SECONDS}s each"
  FUZZ="$ROOT/build-fuzz"
  CXX=clang++ cmake -S "$ROOT" -B "$FUZZ" -G Ninja -DLUMENO_FUZZ=ON -DLUMENO_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  targets=()
  for src in "$ROOT"/fuzz/*_fuzz.cpp; do
    [ -e "$src" ] && targets+=("$(basename "$src" .cpp)")
  done
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$FUZZ" --target "${targets[@]}" -j"$JOBS"
    for t in "${targets[@]}"; do
      # The fuzzer adds what it finds to its first corpus folder: work on a copy.
      seeds="$ROOT/fuzz/corpus/${t%_fuzz}"
      work="$FUZZ/corpus/${t%_fuzz}"
      rm -rf "$work" && mkdir -p "$work"
      [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
      echo "-- $t"
      "$FUZZ/fuzz/$t" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
        -artifact_prefix="$FUZZ/$t-" "$work"
    done
  fi
else
  echo "== clang++ not found: fuzz targets skipped"
fi
echo "== all tests passed"
