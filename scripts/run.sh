#!/usr/bin/env bash
# Starts the program, on a virtual display when there is no real one.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/with-display.sh "$1"
