#!/usr/bin/env bash
# Runs the benchmarks of an existing build: bench/run.sh BUILD_DIR [webview.mjs options].
# First every *_bench binary (Google Benchmark: the clipboard's reads and encoders), then
# bench/webview.mjs, which starts a bare WebKitGTK window and the program side by side under Xvfb
# and prints each figure with its ratio, bench/reach.mjs, which times reaching into the card
# of a 50 MiB text, bench/large_reads.mjs, which measures what clipboard reads past their cap
# cost, bench/representations.mjs, which times a copy with and without an html beside its
# text, bench/filter.mjs, which times type to filter among 1,000 entries and through a 50 MiB
# text, bench/entries.mjs, which measures what an entry (1,000 small texts, 200 1080p
# screenshots) costs the web process, bench/scale.mjs, which times a copy, a filter key and
# Escape at 100, 3,000 and 10,000 entries and a restore of 3,000, bench/entry_layout.mjs, which
# times one more entry's style and layout at 100 and 3,000 entries, bench/frame_cost.mjs, which
# measures the web process's CPU per frame by what the frame does at 100 and 3,000 entries, and
# bench/soak.mjs, which measures what a delivered message leaves in the UI process and runs the
# program for 10 minutes of copies while its web process is killed every 3 minutes (SOAK_MINUTES
# sets the length).
# Builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/run.sh BUILD_DIR [webview.mjs options]}
shift
found=0
for bin in "$build"/bench/*_bench; do
  [[ -x $bin ]] || continue
  found=1
  echo "== $(basename "$bin")"
  "$bin"
done
if ((!found)); then
  echo "no benchmark binaries in $build/bench; build first (cmake --build $build)" >&2
  exit 1
fi
echo "== webview (bench/webview.mjs)"
node bench/webview.mjs --build "$build" --out bench/results.md "$@"
echo "== reaching into a large text's card (bench/reach.mjs)"
node bench/reach.mjs --build "$build"
node bench/reach.mjs --build "$build" --one-line
echo "== clipboard reads past their cap (bench/large_reads.mjs)"
node bench/large_reads.mjs --build "$build" --out bench/results.md
echo "== representations kept beside a text (bench/representations.mjs)"
node bench/representations.mjs --build "$build" --out bench/results.md
echo "== type to filter (bench/filter.mjs)"
node bench/filter.mjs --build "$build" --out bench/results.md
echo "== the cost of an entry (bench/entries.mjs)"
node bench/entries.mjs --build "$build" --out bench/results.md
# A native Wayland copy against an X11 copy, and idle CPU, in a headless sway session.
echo "== a Wayland desktop (bench/wayland.mjs)"
node bench/wayland.mjs --build "$build" --out bench/results.md
echo "== the history at scale (bench/scale.mjs)"
node bench/scale.mjs --build "$build" --out bench/results.md
echo "== one more entry's style and layout (bench/entry_layout.mjs)"
node bench/entry_layout.mjs --build "$build" --out bench/results.md
echo "== what a frame costs the web process (bench/frame_cost.mjs)"
node bench/frame_cost.mjs --build "$build" --out bench/results.md
echo "== deliveries and a long day (bench/soak.mjs)"
node bench/soak.mjs --build "$build" --minutes "${SOAK_MINUTES:-10}" --out bench/results.md
