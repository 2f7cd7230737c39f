#!/usr/bin/env bash
# bench_match natively and as WebAssembly under Node.js, one after the other on this machine, and
# the ratio of their times per benchmark (wasm / native: how much slower a room's frame is in the
# browser's engine). Then the page's download: each file of build-web/web and their sum, raw and
# compressed with gzip -9 (what a server sending compressed files puts on the wire).
#   bench/wasm_vs_native.sh [benchmark flags, e.g. --benchmark_filter=RoomStep]
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-3}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

[ -f build/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target bench_match >/dev/null
tools/web-sources.sh >/dev/null
[ -f build-web/build.ninja ] || cmake --preset web >/dev/null
cmake --build --preset web -j "$JOBS" --target bench_match game >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "== native"
build/bin/bench_match --benchmark_out="$out/native.json" --benchmark_out_format=json "$@"
echo "== wasm (node $(node --version))"
# This emscripten's loader trips over Node 20's built-in fetch. The wasm reaches the machine's own
# files (NODERAWFS), so it writes its results where the native one does.
(cd build-web/bin && node --no-experimental-fetch bench_match.js --benchmark_out="$out/wasm.json" --benchmark_out_format=json "$@")
echo

python3 - "$out/native.json" "$out/wasm.json" <<'PY'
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
PY

echo
echo "the page's files (build-web/web), bytes"
total=0; total_gz=0
for f in build-web/web/*; do
  raw=$(stat -c %s "$f"); gz=$(gzip -9 -c "$f" | wc -c)
  printf '  %-14s %10d  gzip -9 %10d\n' "$(basename "$f")" "$raw" "$gz"
  total=$((total + raw)); total_gz=$((total_gz + gz))
done
printf '  %-14s %10d  gzip -9 %10d\n' "all" "$total" "$total_gz"
