#!/usr/bin/env bash
# System calls per file of bastext in a run of many files, counted by
# `strace -f -c`, start-up left out: a run of one file and a run of N files
# are counted, and the difference is divided by N - 1. Two cases: every
# output new (none there before the run), and every output replaced (each
# there before, a plain file without ACL or extended attributes). Prints the
# calls per file of each case, then the calls by name, and says whether the
# targets hold (at most 12 per new output, 14 per replaced one); the exit
# status is 0 only when both do.
#
# Usage: bench/syscalls.sh [BASTEXT [N]]
#   BASTEXT  the program to count (default: a release build of this tree,
#            made in a directory under /tmp)
#   N        files per run (default 100)
# SYSCALLS_CPU picks the processor the runs stay on (default: the last one
# this script may use). SYSCALLS_INPUT names the program converted (default
# examples/demo.bas); it is copied N times into a new directory, and the
# names are given relative to it, as a user in that directory would.
# Standard error goes through a pipe, as to a terminal, whatever this
# script's is: a console that is a file makes every argument be looked at
# once more (no console may write into an input).
# Needs strace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${2:-100}
input=${SYSCALLS_INPUT:-$root/examples/demo.bas}
if [ "$count" -lt 2 ]; then
  echo "syscalls.sh: N must be at least 2" >&2
  exit 2
fi
command -v strace >/dev/null || { echo "syscalls.sh: needs strace" >&2; exit 2; }
work=$(mktemp -d /tmp/bastext-syscalls.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ -n "${1:-}" ]; then
  bastext=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work/build" -j4 --target bastext >/dev/null
  bastext=$work/build/converter/bastext
fi
cpu=${SYSCALLS_CPU:-$(python3 -c 'import os; print(sorted(os.sched_getaffinity(0))[-1])')}

mkdir "$work/files"
names=()
for i in $(seq -w 1 "$count"); do
  cp "$input" "$work/files/p$i.bas"
  names+=("p$i.bas")
done
outputs=("${names[@]/%.bas/.TXT}")

# Counts one run of bastext on the names given into the file named first,
# as "NAME CALLS ERRORS" lines; the run's status must be 0.
count_calls() {  # REPORT NAME...
  local report=$1
  shift
  # The pipe's reader is no child of strace, which would wait for it (and
  # it for strace, which holds the pipe open).
  (cd "$work/files" && taskset -c "$cpu" strace -f -c -o "$report.raw" "$bastext" "$@" 2>&1 >/dev/null) | cat >&2
  # strace -c: "% time, seconds, usecs/call, calls, [errors,] syscall".
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {
         errors = NF == 6 ? $5 : 0; print $NF, $4, errors }' "$report.raw" >"$report"
}

# The calls per file by name, from the counts of a run of one file and of
# all: "NAME PER_FILE ERRORS_PER_FILE", and the total last as "total ...".
per_file() {  # ONE ALL
  awk -v n="$count" 'NR == FNR { one[$1] = $2; one_err[$1] = $3; next }
       { calls = ($2 - one[$1]) / (n - 1); errs = ($3 - one_err[$1]) / (n - 1)
         seen[$1] = 1; if (calls != 0 || errs != 0) printf "%s %.2f %.2f\n", $1, calls, errs
         total += calls }
       END { for (name in one) if (!(name in seen)) { printf "%s %.2f 0\n", name, -one[name] / (n - 1);
                                                      total -= one[name] / (n - 1) }
             printf "total %.2f\n", total }' "$1" "$2"
}

cd "$work/files"
# New outputs: none before either run.
rm -f "${outputs[@]}"
count_calls "$work/new1" "${names[0]}"
rm -f "${outputs[@]}"
count_calls "$work/newN" "${names[@]}"
# Replaced outputs: the last run left every one of them there.
count_calls "$work/replace1" "${names[0]}"
count_calls "$work/replaceN" "${names[@]}"
cd "$root"

per_file "$work/new1" "$work/newN" >"$work/new"
per_file "$work/replace1" "$work/replaceN" >"$work/replace"
new_total=$(awk '$1 == "total" { print $2 }' "$work/new")
replace_total=$(awk '$1 == "total" { print $2 }' "$work/replace")
echo "bastext: $bastext"
echo "$count copies of $(basename "$input") in one run, pinned to processor $cpu; start-up left out (run of $count minus run of 1, over $((count - 1)))"
echo "system calls per file: new output $new_total, replaced output $replace_total"
echo
printf '%-22s %12s %12s\n' "calls per file" "new output" "replaced"
join -a 1 -a 2 -e 0 -o 0,1.2,2.2 <(grep -v '^total' "$work/new" | sort) <(grep -v '^total' "$work/replace" | sort) |
  sort -k3,3nr -k2,2nr | while read -r name a b; do printf '%-22s %12s %12s\n' "$name" "$a" "$b"; done
errors=$(join -a 1 -a 2 -e 0 -o 0,1.3,2.3 <(grep -v '^total' "$work/new" | sort) <(grep -v '^total' "$work/replace" | sort) |
  awk '$2 + 0 != 0 || $3 + 0 != 0')
if [ -n "$errors" ]; then
  echo
  printf '%-22s %12s %12s\n' "failed calls per file" "new output" "replaced"
  while read -r name a b; do printf '%-22s %12s %12s\n' "$name" "$a" "$b"; done <<<"$errors"
fi
echo
met=0
awk -v t="$new_total" 'BEGIN { exit !(t <= 12) }' && echo "  new output at most 12: met" || { echo "  new output at most 12: MISSED"; met=1; }
awk -v t="$replace_total" 'BEGIN { exit !(t <= 14) }' && echo "  replaced output at most 14: met" || { echo "  replaced output at most 14: MISSED"; met=1; }
exit $met
