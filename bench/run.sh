#!/usr/bin/env bash
# Builds bastext for speed and benchmarks it against copying (see bench.cpp).
# Usage: bench/run.sh [SCALE]   (SCALE multiplies the number of runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBENCH=ON >/dev/null
cmake --build "$build" -j4 --target bastext bench copy_files >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench" "$build/converter/bastext" "$build/bench/copy_files" "$work" "$@"
