#!/usr/bin/env bash
# Builds bastext for speed and benchmarks it against cat (see bench.cpp).
# Usage: bench/run.sh [SMALL_MB LARGE_MB RUNS]   (defaults: 1 200 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBENCH=ON >/dev/null
cmake --build "$build" -j4 --target bastext bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench" "$build/converter/bastext" "$work" "$@"
