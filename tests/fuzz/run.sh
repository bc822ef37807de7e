#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, all at once, each starting from
# its seeds: the hand-made ones in corpus/ and the bundled examples. New
# inputs go to a scratch directory, so the seeds stay as they are.
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS [WORK_DIR]
set -u
build=$1
seconds=$2
work=${3:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
targets="expand plain tokenize round_trip matcher exact imports"

mkdir -p "$work"
for t in $targets; do
  mkdir -p "$work/$t" "$work/seeds-$t"
  cp "$here/corpus/$t/"* "$work/seeds-$t/"
  case $t in
    expand|exact) cp "$examples/"*.bas "$work/seeds-$t/" ;;
    imports) ;;
    *) cp "$examples/"*.txt "$work/seeds-$t/" ;;
  esac
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$work/$t-" "$work/$t" "$work/seeds-$t" >"$work/$t.log" 2>&1 &
done

failed=0
for t in $targets; do
  wait -n || failed=1
done
for t in $targets; do
  stats=$(grep -E 'DONE|stat::number_of_executed_units' "$work/$t.log" | tr '\n' ' ')
  echo "fuzz_$t: $stats"
  if ls "$work/$t-"* >/dev/null 2>&1 || ! grep -q 'DONE' "$work/$t.log"; then
    echo "fuzz_$t FAILED; its log ends:"
    tail -n 40 "$work/$t.log"
    failed=1
  fi
done
exit $failed
