#!/usr/bin/env bash
# bench_match natively and as WebAssembly under Node.js, one after the other on this machine, and
# the ratio of their times per benchmark (wasm / native: how much slower a room's frame is in the
# browser's engine). Then the page's download: each file the relay serves from build-web, raw and
# as it goes on the wire to a browser that accepts brotli (its .br copy, else its .gz copy, else
# gzip -9 of it), and their sums. Ends with the two goals' lines.
#   bench/wasm_vs_native.sh [benchmark flags, e.g. --benchmark_filter=RoomStep]
#   WASM_PAIRS  native + wasm pairs, run in turn (default 5, about half a minute a pair for RoomStep);
#               the ratios are the medians of the pairs' own ratios, so a stretch of a busy machine
#               weighs on both sides of one pair rather than on one side of the result
#   WASM_CPU    the one processor both sides run on (default: the first this script may use), so
#               neither gets a core of its own nor moves between cores
# Node.js compiles the wasm quickly (Liftoff) and recompiles its hot functions optimised
# (TurboFan) as they run, a warm-up the native side has not. The full room's build and its 3 s of
# all clients' frames before the timed ones are long enough for that, the small rooms' are not (the
# first, 2 x 10, timed a third slower on the quick code): the wasm is compiled optimised up front
# (--no-liftoff), as the native code is, so every room times the code a browser runs once warm.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-3}
PAIRS=${WASM_PAIRS:-5}
CPU=${WASM_CPU:-$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
[[ $PAIRS =~ ^[1-9][0-9]*$ ]] || { echo "wasm_vs_native: WASM_PAIRS is a count, not '$PAIRS'" >&2; exit 2; }

[ -f build/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target bench_match >/dev/null
tools/web-sources.sh >/dev/null
[ -f build-web/.cmake/build.ninja ] || cmake --preset web >/dev/null
cmake --build --preset web -j "$JOBS" --target bench_match web_page >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The first pair's own output in full, then a line a pair.
for i in $(seq "$PAIRS"); do
  if [ "$i" = 1 ]; then
    echo "== native (cpu $CPU)"
    taskset -c "$CPU" build/bin/bench_match --benchmark_out="$out/native.$i.json" --benchmark_out_format=json "$@"
    echo "== wasm (node $(node --version), cpu $CPU)"
  else
    taskset -c "$CPU" build/bin/bench_match --benchmark_out="$out/native.$i.json" --benchmark_out_format=json "$@" >/dev/null
  fi
  # This emscripten's loader trips over Node 20's built-in fetch. The wasm reaches the machine's
  # own files (NODERAWFS), so it writes its results where the native one does.
  (cd build-web/.cmake/bin && taskset -c "$CPU" node --no-experimental-fetch --no-liftoff bench_match.js \
     --benchmark_out="$out/wasm.$i.json" --benchmark_out_format=json "$@") > "$out/wasm.$i.txt"
  if [ "$i" = 1 ]; then cat "$out/wasm.1.txt"; echo; fi
done

python3 - "$out" "$PAIRS" > "$out/ratio.txt" <<'PY'
import json, statistics, sys
def times(path):
    doc = json.load(open(path))
    return {b["name"]: b["real_time"] for b in doc["benchmarks"] if b.get("run_type") != "aggregate"}, \
           {b["name"]: b["time_unit"] for b in doc["benchmarks"]}
out, pairs = sys.argv[1], int(sys.argv[2])
runs = [(times(f"{out}/native.{i}.json"), times(f"{out}/wasm.{i}.json")) for i in range(1, pairs + 1)]
unit = runs[0][0][1]
names = [n for n in runs[0][0][0] if all(n in nat[0] and n in was[0] for nat, was in runs)]
# The goal is the full room's (12 players x 50 heroes), whatever other sizes ran beside it; the
# names carry their arguments and settings ("BM_RoomStep/players:12/heroes:50/iterations:250/...").
step = [n for n in names if n.startswith("BM_RoomStep/players:12/heroes:50/")]
if step and pairs > 1:
    for i, (nat, was) in enumerate(runs, 1):
        n, w = nat[0][step[0]], was[0][step[0]]
        print(f"pair {i}: full room native {n:.1f}{unit[step[0]]}, wasm {w:.1f}{unit[step[0]]}, wasm / native {w / n:.3f}")
    print()
med = lambda xs: statistics.median(xs)
print(f"{'benchmark':52} {'native':>12} {'wasm':>12} {'wasm/native':>12}" + ("   (medians of %d pairs)" % pairs if pairs > 1 else ""))
for name in names:
    n = med(nat[0][name] for nat, _ in runs)
    w = med(was[0][name] for _, was in runs)
    r = [was[0][name] / nat[0][name] for nat, was in runs]
    print(f"{name:52} {n:10.1f}{unit[name]:>2} {w:10.1f}{unit[name]:>2} {med(r):12.2f}" +
          (f"   {min(r):.2f} to {max(r):.2f}" if pairs > 1 else ""))
if step:
    r = [was[0][step[0]] / nat[0][step[0]] for nat, was in runs]
    print(f"RoomStep wasm / native = {med(r):.2f} (full room, 12 x 50; goal: at most 1.3)")
PY
cat "$out/ratio.txt"

echo
echo "the page's files (build-web), bytes"
total=0; total_wire=0
for n in index.html arena.js arena.css game.js game.wasm game.data; do
  f=build-web/$n
  raw=$(stat -c %s "$f")
  if [ -f "$f.br" ]; then wire=$(stat -c %s "$f.br"); how=br
  elif [ -f "$f.gz" ]; then wire=$(stat -c %s "$f.gz"); how=gzip
  else wire=$(gzip -9 -c "$f" | wc -c); how="gzip -9"; fi
  printf '  %-14s %10d  %-7s %10d\n' "$n" "$raw" "$how" "$wire"
  total=$((total + raw)); total_wire=$((total_wire + wire))
done
printf '  %-14s %10d  %-7s %10d\n' "all" "$total" "" "$total_wire"
echo
grep '^RoomStep wasm' "$out/ratio.txt" || echo "RoomStep wasm / native = (not measured: no full-room BM_RoomStep in both runs)"
python3 -c "import sys; print(f'web download, compressed = {int(sys.argv[1]) / 1e6:.2f} MB (goal: at most 3)')" "$total_wire"
