#!/usr/bin/env bash
# Every test: core (ctest), page (Vitest), browser (Playwright + Chromium), end to end (the real
# program under Xvfb). Runs them all, then fails if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
failed=()

step() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then failed+=("$name"); fi
}

step core bash -c "cd '$build' && ctest --output-on-failure"
step page bash -c "cd page && npm run --silent test"
step browser bash -c "cd page && npm run --silent test:browser"
step e2e env GLEAM_BUILD_DIR="$PWD/$build" node --test --test-concurrency=1 tests/e2e/

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test suites passed."
