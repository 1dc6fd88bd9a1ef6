#!/usr/bin/env bash
# Runs the benchmark binaries of an existing build: bench/run.sh BUILD_DIR [benchmark options].
# Builds nothing.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [benchmark options]}
shift
found=0
for bin in "$build"/bench/*_bench; do
  [[ -x $bin ]] || continue
  found=1
  echo "== $(basename "$bin")"
  "$bin" "$@"
done
if ((!found)); then
  echo "no benchmark binaries in $build/bench; build first (cmake --build $build)" >&2
  exit 1
fi
