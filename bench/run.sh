#!/usr/bin/env bash
# Builds bastext for speed and benchmarks it against moving the same bytes
# (see bench.cpp). Needs python3 for gen_inputs.py, and valgrind to count
# instructions.
# Usage: bench/run.sh [SCALE [ROW...]]   (SCALE multiplies the number of runs;
# ROWs: listing, tokenizing, mapping, exact, small; BENCH_BUILD names the build
# directory, BENCH_CPU the processor)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBENCH=ON >/dev/null
cmake --build "$build" -j4 --target bastext bench copy_files io_floor >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench" "$build/converter/bastext" "$build/bench/copy_files" "$build/bench/io_floor" \
  "$root/bench/gen_inputs.py" "$work" "$@"
