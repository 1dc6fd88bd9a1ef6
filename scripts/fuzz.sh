#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in BUILD_DIR and runs each for SECONDS,
# starting from its seed corpus. New inputs go to BUILD_DIR/corpus/NAME, never into the repo;
# a failing input is written to BUILD_DIR/findings/ and ends the run with an error.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${JOBS:-2}

cmake -S . -B "$build" -DGLEAM_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" -- --no-print-directory

mkdir -p "$build/findings"
status=0
for name in base64 image request bridge call_object body; do
  work="$build/corpus/$name"
  mkdir -p "$work"
  echo "== $name: ${seconds}s"
  # -rss_limit_mb also limits single allocations: anything near the 512 MiB image limit is a finding.
  if ! "$build/tests/fuzz/${name}_fuzz" "$work" "tests/fuzz/corpus/$name" \
      -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=262144 -timeout=20 \
      -artifact_prefix="$build/findings/${name}-" -print_final_stats=1 2>"$build/${name}.log"; then
    echo "   failed; see $build/${name}.log and $build/findings/"
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done' "$build/${name}.log" | sed 's/^/   /' || true
done
exit $status
