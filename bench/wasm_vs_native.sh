#!/usr/bin/env bash
# bench_match natively and as WebAssembly under Node.js, one after the other on this machine, and
# the ratio of their times per benchmark (wasm / native: how much slower a room's frame is in the
# browser's engine). Then the page's download: each file the relay serves from build-web, raw and
# as it goes on the wire to a browser that accepts brotli (its .br copy, else its .gz copy, else
# gzip -9 of it), and their sums. Ends with the two goals' lines.
#   bench/wasm_vs_native.sh [benchmark flags, e.g. --benchmark_filter=RoomStep]
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-3}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

[ -f build/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target bench_match >/dev/null
tools/web-sources.sh >/dev/null
[ -f build-web/.cmake/build.ninja ] || cmake --preset web >/dev/null
cmake --build --preset web -j "$JOBS" --target bench_match web_page >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "== native"
build/bin/bench_match --benchmark_out="$out/native.json" --benchmark_out_format=json "$@"
echo "== wasm (node $(node --version))"
# This emscripten's loader trips over Node 20's built-in fetch. The wasm reaches the machine's own
# files (NODERAWFS), so it writes its results where the native one does.
(cd build-web/.cmake/bin && node --no-experimental-fetch bench_match.js --benchmark_out="$out/wasm.json" --benchmark_out_format=json "$@")
echo

python3 - "$out/native.json" "$out/wasm.json" > "$out/ratio.txt" <<'PY'
import json, sys
def times(path):
    doc = json.load(open(path))
    return {b["name"]: b["real_time"] for b in doc["benchmarks"] if b.get("run_type") != "aggregate"}, \
           {b["name"]: b["time_unit"] for b in doc["benchmarks"]}
native, unit = times(sys.argv[1])
wasm, _ = times(sys.argv[2])
print(f"{'benchmark':52} {'native':>12} {'wasm':>12} {'wasm/native':>12}")
for name in native:
    if name in wasm:
        print(f"{name:52} {native[name]:10.1f}{unit[name]:>2} {wasm[name]:10.1f}{unit[name]:>2} {wasm[name] / native[name]:12.2f}")
# The goal is the full room's (12 players x 50 heroes), whatever other sizes ran beside it; the
# names carry their arguments and settings ("BM_RoomStep/players:12/heroes:50/iterations:250/...").
step = [n for n in native if n in wasm and n.startswith("BM_RoomStep/players:12/heroes:50/")]
if step:
    print(f"RoomStep wasm / native = {wasm[step[0]] / native[step[0]]:.2f} (full room, 12 x 50; goal: at most 1.3)")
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
