#!/usr/bin/env bash
# The baseline against the new code, side by side: builds bastext (and its
# test build, for the rows per scan path) from a baseline commit and from
# the new code, each in a release build outside the tree, makes the
# benchmark's inputs with bench (bench.cpp and gen_inputs.py, as
# bench/run.sh does), and runs the two in turn, baseline then new, on one
# processor. Each row prints the median time of each and the medians of the
# ratios new/baseline pair by pair, of wall time and of CPU time (user +
# system), and the peak memory of each (as /usr/bin/time -f %M reports it)
# at 1 MB and 100 MB. Because both run in the same pinned, paired run, the
# machine's speed drops out of the ratios.
#
# Rows (COMPARE_ROWS picks some, all by default):
#   convert  listing, tokenizing and mapping of the 100 MB inputs, bench's
#            own and gen_inputs.py's;
#   paths    the same for each scan path, forced through the test build's
#            BASTEXT_SCAN (a path the processor lacks is skipped);
#   small    a 40 KB program (bench's program records up to 40 KB, closed
#            with an end marker): 200 conversions in one shell loop, against
#            cp of the same file 200 times in one shell loop;
#   batch    bench's thousand small programs in one run, against the safe
#            copy of each (bench/copy_files.cpp).
# Before the timing, each conversion's file and console output from the
# baseline and from the new code are compared; a difference is printed.
#
# Usage: bench/compare.sh [BASELINE [NEW]]
#   BASELINE  a commit (default 4e5748d, the code measured for the listing
#             and small-file work); COMPARE_BASELINE also names it
#   NEW       a commit; without it, the files of the working tree as they are
# Environment:
#   COMPARE_PAIRS  pairs per row (default 7; at least 7 is the rule)
#   COMPARE_CPU    the processor every run stays on (default: the last one
#                  this script may use, so `taskset -c 12 bench/compare.sh`
#                  or COMPARE_CPU=12 picks processor 12)
#   COMPARE_PATHS  the scan paths of the paths rows (default: scalar sse2 avx2)
#   COMPARE_ROWS   the rows, from: convert paths small batch
#   COMPARE_JOBS   parallel compile jobs (default 4)
#   COMPARE_WORK   the directory for sources, builds and inputs (default: a
#                  new one under /tmp, removed at the end; a given one is kept
#                  and its builds reused)
# Needs cmake, a C++ compiler, GoogleTest (for the test builds), python3 and
# /usr/bin/time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=${1:-${COMPARE_BASELINE:-4e5748d}}
new=${2:-}
pairs=${COMPARE_PAIRS:-7}
paths=${COMPARE_PATHS:-scalar sse2 avx2}
rows=${COMPARE_ROWS:-convert paths small batch}
jobs=${COMPARE_JOBS:-4}
if [ "$pairs" -lt 1 ]; then
  echo "compare.sh: COMPARE_PAIRS must be at least 1" >&2
  exit 2
fi
wanted() { [[ " $rows " == *" $1 "* ]]; }

base_rev=$(git -C "$root" rev-parse --verify --short "$baseline^{commit}")
if [ -n "$new" ]; then
  new_rev=$(git -C "$root" rev-parse --verify --short "$new^{commit}")
  new_name=$new_rev
else
  new_name="working tree ($(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- . 2>/dev/null || echo ', with changes'))"
fi

if [ -n "${COMPARE_WORK:-}" ]; then
  work=$COMPARE_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/bastext-compare.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

# The sources: the baseline always from git; the new code from git or the
# working tree itself.
export_commit() {  # REV DIR
  rm -rf "$2"
  mkdir -p "$2"
  git -C "$root" archive "$1" | tar -x -C "$2"
}
export_commit "$base_rev" "$work/base-src"
if [ -n "$new" ]; then
  export_commit "$new_rev" "$work/new-src"
  new_src=$work/new-src
else
  new_src=$root
fi

# Release builds, outside the tree: the program without the tests, and the
# test build (bastext_test) in a build of its own, which alone has the
# switch that forces a scan path. The new side also builds bench and the
# safe copy.
build() {  # SIDE SOURCE
  local side=$1 src=$2 dir
  # A build directory kept from a run on other sources starts again.
  for dir in "$work/$side-release" "$work/$side-test"; do
    if [ -e "$dir/CMakeCache.txt" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$src" "$dir/CMakeCache.txt"; then
      rm -rf "$dir"
    fi
  done
  cmake -S "$src" -B "$work/$side-release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DWARNINGS_AS_ERRORS=OFF -DBENCH=$([ "$side" = new ] && echo ON || echo OFF) >/dev/null
  local targets=(bastext)
  [ "$side" = new ] && targets+=(bench copy_files)
  cmake --build "$work/$side-release" -j"$jobs" --target "${targets[@]}" >/dev/null
  if wanted paths; then
    cmake -S "$src" -B "$work/$side-test" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DREQUIRE_TESTS=ON \
      -DWINDOWS_SUITE=OFF -DWARNINGS_AS_ERRORS=OFF >/dev/null
    cmake --build "$work/$side-test" -j"$jobs" --target bastext_test >/dev/null
  fi
}
echo "building the baseline, $base_rev, and the new code, $new_name, in $work"
build base "$work/base-src"
build new "$new_src"

# The inputs, made by bench itself. A bench that knows the row "inputs"
# makes them all and stops; an older one makes a row's inputs before its
# first run, and stops at once when the converter it is given fails, so it
# is given /bin/false: first for the conversions' rows, then for the small
# programs' row.
inputs=$work/inputs
bench=$work/new-release/bench/bench
gen=$new_src/bench/gen_inputs.py
if [ ! -e "$inputs/gen100/prog.bas" ] || [ ! -e "$inputs/small0999.bas" ]; then
  rm -rf "$inputs"
  mkdir -p "$inputs"
  echo "making the inputs with bench"
  "$bench" /bin/false /bin/false /bin/false "$gen" "$inputs" 1 inputs >/dev/null 2>&1 || true
  if [ ! -e "$inputs/small0999.bas" ]; then
    for row in "listing tokenizing mapping" small; do
      set +e
      # shellcheck disable=SC2086  # the rows are words
      message=$("$bench" /bin/false /bin/false /bin/false "$gen" "$inputs" 1 $row 2>&1 >/dev/null)
      status=$?
      set -e
      if [ $status -ne 2 ] || [[ "$message" != *"/bin/false failed"* ]]; then
        echo "compare.sh: bench did not make its inputs (status $status): $message" >&2
        exit 2
      fi
    done
  fi
  # Whatever bench leaves beside the inputs.
  rm -f "$inputs"/*.TXT "$inputs"/*.BAS "$inputs"/gen*/*.TXT "$inputs"/gen*/*.BAS "$inputs/console" "$inputs/copy"
  rm -rf "$inputs/cp"
fi
for f in program1.bas program100.bas listing1.txt listing100.txt plain1.bas plain100.bas \
  gen1/prog.bas gen100/prog.bas gen1/list.txt gen100/list.txt gen1/plain.bas gen100/plain.bas small0999.bas; do
  [ -s "$inputs/$f" ] || { echo "compare.sh: bench made no $inputs/$f" >&2; exit 2; }
done
# The 40 KB program: the first records of bench's own program (a zero byte,
# then records of link, number, text and a zero byte) that fit in 40 KB
# with the end marker, two zero bytes.
python3 - "$inputs/program1.bas" "$work/small/program40k.bas" <<'EOF'
import os, sys
data = open(sys.argv[1], "rb").read()
limit = 40 * 1024
end = 1
while True:
    stop = data.index(b"\0", end + 4)  # after link and line number
    if stop + 1 + 2 > limit:
        break
    end = stop + 1
os.makedirs(os.path.dirname(sys.argv[2]), exist_ok=True)
open(sys.argv[2], "wb").write(data[:end] + b"\0\0")
EOF

# The pairing, timing and table, in python3: a run is timed from its start
# to its end (wall) and by the CPU time the kernel counts for it and the
# processes it waited for (user + system).
cat >"$work/pair.py" <<'EOF'
import os, shutil, statistics, subprocess, sys, time

work, pairs = sys.argv[1], int(sys.argv[2])
cpu = os.environ.get("COMPARE_CPU")
allowed = sorted(os.sched_getaffinity(0))
cpu = int(cpu) if cpu else allowed[-1]
os.sched_setaffinity(0, {cpu})
print(f"pinned to processor {cpu}; {pairs} pairs per row, baseline and new in turn\n")

def spawn(cmd, env, out):
    """Starts cmd (a list) with env added, standard output to out, standard error to /dev/null."""
    program = shutil.which(cmd[0]) or cmd[0]
    full = dict(os.environ)
    full.update(env)
    return os.posix_spawn(program, cmd, full, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])

def run(c):
    """Runs command c once: (status, wall seconds, user + system seconds)."""
    for r in c["remove"]:
        try:
            os.unlink(r)
        except FileNotFoundError:
            pass
    start = time.perf_counter()
    pid = spawn(c["args"], c["env"], c.get("out", os.devnull))
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime

def peak_kb(c, args):
    """Peak memory of one run of c on args, as /usr/bin/time -f %M says."""
    for r in c["remove"]:
        try:
            os.unlink(r)
        except FileNotFoundError:
            pass
    report = os.path.join(work, "peak")
    pid = spawn(["/usr/bin/time", "-o", report, "-f", "%M"] + args, c["env"], os.devnull)
    os.wait4(pid, 0)
    return int(open(report).read().split()[-1])

def paired(commands):
    """The commands in turn, pairs times after a warm-up of each. Returns the
    exit status of each, the median wall and CPU time of each, and the medians
    of each one's ratios to the first, wall and CPU, pair by pair."""
    statuses = [run(c)[0] for c in commands]
    walls = [[] for _ in commands]
    cpus = [[] for _ in commands]
    for _ in range(pairs):
        for i, c in enumerate(commands):
            status, wall, cpu_time = run(c)
            if status != statuses[i]:
                sys.exit(f"{c['args'][0]} exited {status}, before {statuses[i]}")
            walls[i].append(wall)
            cpus[i].append(cpu_time)
    median = statistics.median
    return {
        "status": statuses,
        "wall": [median(w) for w in walls],
        "cpu": [median(t) for t in cpus],
        "wall_ratio": [median(a / b for a, b in zip(w, walls[0])) for w in walls],
        "cpu_ratio": [median(a / b if b > 0 else float("nan") for a, b in zip(t, cpus[0])) for t in cpus],
        "walls": walls,
        "cpus": cpus,
    }

def ratio(r, kind, a, b):
    """The median, pair by pair, of command a's times over command b's."""
    return statistics.median(x / y for x, y in zip(r[kind + "s"][a], r[kind + "s"][b]))

def output_of(path):
    stem, ext = os.path.splitext(path)
    return stem + (".TXT" if ext == ".bas" else ".BAS")

def same_output(base, new, args, env):
    """Whether base and new write the same files, console, messages and status for args."""
    import filecmp
    got = []
    for side, program in (("base", base), ("new", new)):
        for a in args:
            if os.path.exists(output_of(a)):
                os.unlink(output_of(a))
        streams = [os.path.join(work, f"same-{side}-{n}") for n in ("out", "err")]
        with open(streams[0], "wb") as out, open(streams[1], "wb") as err:
            status = subprocess.run([program] + args, env=dict(os.environ, **env), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err).returncode
        kept = []
        for i, a in enumerate(args):
            name = os.path.join(work, f"same-{side}-file{i}")
            if os.path.exists(output_of(a)):
                os.replace(output_of(a), name)
                kept.append(name)
            else:
                kept.append(None)
        got.append((status, streams, kept))
    (s0, streams0, kept0), (s1, streams1, kept1) = got
    same = s0 == s1 and all(filecmp.cmp(a, b, shallow=False) for a, b in zip(streams0, streams1))
    for a, b in zip(kept0, kept1):
        same = same and (a is None) == (b is None) and (a is None or filecmp.cmp(a, b, shallow=False))
    for f in streams0 + streams1 + kept0 + kept1:
        if f is not None:
            os.unlink(f)
    return same

header = (f"{'row':<44} {'base s':>8} {'new s':>8} {'wall n/b':>9} {'cpu n/b':>8}"
          f" {'peak KB 1 MB b/n':>17} {'100 MB b/n':>13} {'same':>5}")
printed_header = False

def row(name, base, new, small, big, env=None):
    """One conversion, baseline against new, on big; peak memory on small and big."""
    global printed_header
    env = env or {}
    if not printed_header:
        print(header)
        printed_header = True
    same = same_output(base, new, [big], env)
    commands = [{"args": [p, big], "env": env, "remove": [output_of(big)]} for p in (base, new)]
    r = paired(commands)
    peaks = [[peak_kb(c, [c["args"][0], f]) for f in (small, big)] for c in commands]
    os.unlink(output_of(big)) if os.path.exists(output_of(big)) else None
    for f in (small,):
        if os.path.exists(output_of(f)):
            os.unlink(output_of(f))
    print(f"{name:<44} {r['wall'][0]:>8.3f} {r['wall'][1]:>8.3f} {r['wall_ratio'][1]:>9.3f} {r['cpu_ratio'][1]:>8.3f}"
          f" {peaks[0][0]:>8}/{peaks[1][0]:<8} {peaks[0][1]:>6}/{peaks[1][1]:<6} {'yes' if same else 'NO':>5}",
          flush=True)

def lacks_path(program, path):
    """Whether the test build refuses the scan path on this processor."""
    p = subprocess.run([program], env=dict(os.environ, BASTEXT_SCAN=path), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return "lacks the scan path" in p.stderr

conversions = [
    ("listing", "program{}.bas", "gen{}/prog.bas"),
    ("tokenizing", "listing{}.txt", "gen{}/list.txt"),
    ("mapping", "plain{}.bas", "gen{}/plain.bas"),
]
inputs = os.path.join(work, "inputs")
rows = os.environ.get("COMPARE_ROWS", "convert paths small batch").split()
builds = {s: os.path.join(work, s + "-release", "converter", "bastext") for s in ("base", "new")}
tests = {s: os.path.join(work, s + "-test", "converter", "bastext_test") for s in ("base", "new")}

if "convert" in rows:
    for name, own, gen in conversions:
        for label, pattern in (("own input", own), ("gen_inputs.py", gen)):
            row(f"{name}, {label}, 100 MB", builds["base"], builds["new"],
                os.path.join(inputs, pattern.format(1)), os.path.join(inputs, pattern.format(100)))

if "paths" in rows:
    for path in os.environ.get("COMPARE_PATHS", "scalar sse2 avx2").split():
        if lacks_path(tests["new"], path) or lacks_path(tests["base"], path):
            print(f"{path + ' path':<44} skipped: this processor (or the baseline) lacks it")
            continue
        for name, own, gen in conversions:
            for label, pattern in (("own input", own), ("gen_inputs.py", gen)):
                row(f"{name}, {label}, {path} path", tests["base"], tests["new"],
                    os.path.join(inputs, pattern.format(1)), os.path.join(inputs, pattern.format(100)),
                    {"BASTEXT_SCAN": path})

if "small" in rows:
    program = os.path.join(work, "small", "program40k.bas")
    size = os.path.getsize(program)
    copy = os.path.join(work, "small", "copy.bas")
    loop = 'for i in $(seq 200); do "$0" "$1" >/dev/null; done'
    same = same_output(builds["base"], builds["new"], [program], {})
    commands = [{"args": ["bash", "-c", loop, builds[s], program], "env": {}, "remove": [output_of(program)]}
                for s in ("base", "new")]
    commands.append({"args": ["bash", "-c", 'for i in $(seq 200); do cp "$0" "$1"; done', program, copy],
                     "env": {}, "remove": [copy]})
    r = paired(commands)
    peaks = [peak_kb({"env": {}, "remove": [output_of(program)]}, [builds[s], program]) for s in ("base", "new")]
    print(f"\n{size / 1024:.1f} KB program, 200 conversions in one shell loop (first creates, then replaces):"
          f" same output: {'yes' if same else 'NO'}")
    print(f"  {'':<20} {'wall s':>8} {'cpu s':>8} {'cpu ms each':>12} {'wall/base':>10} {'cpu/base':>9} {'peak KB':>8}")
    for i, label in enumerate(("baseline", "new", "cp, 200 times")):
        peak = str(peaks[i]) if i < 2 else "-"
        print(f"  {label:<20} {r['wall'][i]:>8.4f} {r['cpu'][i]:>8.4f} {r['cpu'][i] / 200 * 1000:>12.3f}"
              f" {r['wall_ratio'][i]:>10.3f} {r['cpu_ratio'][i]:>9.3f} {peak:>8}")
    print(f"  CPU time against cp: baseline {ratio(r, 'cpu', 0, 2):.3f}, new {ratio(r, 'cpu', 1, 2):.3f};"
          f" new against baseline {r['cpu_ratio'][1]:.3f} (medians of the ratios, round by round)", flush=True)
    for f in (copy, output_of(program)):
        if os.path.exists(f):
            os.unlink(f)

if "batch" in rows:
    names = sorted(os.path.join(inputs, n) for n in os.listdir(inputs) if n.startswith("small") and n.endswith(".bas"))
    outs = [output_of(n) for n in names]
    copy_files = os.path.join(work, "new-release", "bench", "copy_files")
    commands = [{"args": [builds[s]] + names, "env": {}, "remove": outs} for s in ("base", "new")]
    commands.append({"args": [copy_files] + names, "env": {}, "remove": outs})
    r = paired(commands)
    peaks = [peak_kb(commands[i], commands[i]["args"]) for i in (0, 1)]
    for f in outs:
        if os.path.exists(f):
            os.unlink(f)
    print(f"\n{len(names)} small programs in one run (new outputs):")
    print(f"  {'':<20} {'wall s':>8} {'cpu s':>8} {'wall/base':>10} {'cpu/base':>9} {'peak KB':>8}")
    for i, label in enumerate(("baseline", "new", "safe copy")):
        peak = str(peaks[i]) if i < 2 else "-"
        print(f"  {label:<20} {r['wall'][i]:>8.4f} {r['cpu'][i]:>8.4f} {r['wall_ratio'][i]:>10.3f}"
              f" {r['cpu_ratio'][i]:>9.3f} {peak:>8}")
    print(f"  wall time against the safe copy: baseline {ratio(r, 'wall', 0, 2):.3f}, new {ratio(r, 'wall', 1, 2):.3f}"
          f" (medians of the ratios, round by round)", flush=True)
EOF
COMPARE_ROWS=$rows COMPARE_PATHS=$paths python3 "$work/pair.py" "$work" "$pairs"
