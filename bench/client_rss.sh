#!/usr/bin/env bash
# Resident memory of one game client in a full room: a relay of its own on a free port, eleven
# headless bots in one room (each given the test stock, --pref test=1, so that it recruits to its
# cap at once), then the client measured joins them — first `game --headless --bot`,
# then the desktop game under Xvfb (when Xvfb is installed). Each is sampled after it has played
# for a while (VmRSS of /proc/PID/status, in MB), and the mapped files that make up most of it are
# listed from /proc/PID/smaps (top entries by resident size).
#
#   bench/client_rss.sh [BUILD_BIN_DIR]      (default build/bin)
# Prints:
#   client RSS headless = X MB (goal: at most 10)
#   client RSS desktop = X MB (goal: at most 80)
set -u
cd "$(dirname "$0")/.."
BIN=${1:-build/bin}
GAME=$BIN/game
RELAY=$BIN/relay
SETTLE=${RSS_SETTLE_SECONDS:-12}  # seconds the measured client plays before it is sampled
[ -x "$GAME" ] && [ -x "$RELAY" ] || { echo "client_rss: build game and relay first ($BIN)" >&2; exit 2; }

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

"$RELAY" --listen 127.0.0.1:0 --config assets/relay/relay.json --rules assets/relay/rules.json >"$WORK/relay.log" 2>&1 &
PIDS+=($!)
PORT=
for _ in $(seq 50); do
  PORT=$(sed -n 's/.*event=listening.* port=\([0-9]*\).*/\1/p' "$WORK/relay.log" | head -1)
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "client_rss: the relay did not start" >&2; cat "$WORK/relay.log" >&2; exit 1; }
SERVER=ws://127.0.0.1:$PORT
ROOM=3
RUN_FOR=$((SETTLE * 3 + 30))

for i in $(seq 1 11); do
  "$GAME" --headless --server "$SERVER" --region eu --room $ROOM --name "bot$i" --bot --seconds $RUN_FOR \
    --pref test=1 --pref-file "$WORK/prefs$i.json" >/dev/null 2>&1 &
  PIDS+=($!)
done
sleep 3

# The resident size of a process in MB, and its largest resident mappings.
rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
top_maps() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anon]" : $6) } /^Rss:/ { rss[name] += $2 }
       END { for (n in rss) printf "%8.1f MB  %s\n", rss[n] / 1024, n }' "/proc/$1/smaps" | sort -rn | head -${2:-8}
}
files_mb() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { file = ($6 ~ /^\//) } /^Rss:/ { if (file) s += $2 } END { printf "%.1f", s / 1024 }' \
    "/proc/$1/smaps"
}

measure() {  # label pid
  sleep "$SETTLE"
  if ! kill -0 "$2" 2>/dev/null; then
    echo "client_rss: the $1 client exited early" >&2
    return 1
  fi
  local rss files
  rss=$(rss_mb "$2")
  files=$(files_mb "$2")
  echo "  $1: VmRSS $rss MB, of which mapped files $files MB; largest:"
  top_maps "$2" 8 | sed 's/^/    /'
  eval "RSS_$1=$rss"
}

"$GAME" --headless --server "$SERVER" --region eu --room $ROOM --name probe --bot --seconds $RUN_FOR \
  --pref test=1 --pref-file "$WORK/probe.json" --status-every 1 >"$WORK/probe.log" 2>&1 &
P=$!
PIDS+=($P)
measure headless $P
kill $P 2>/dev/null
# What the room held then, as the measured client saw it (its last status line).
SEEN=$(grep '^{' "$WORK/probe.log" | tail -1 | grep -o '"\(Player\|Hero\|Monster\|Wood\|Food\|Ston\)":[0-9]*' | tr '\n' ' ')
echo "  the room as the headless client saw it: ${SEEN:-unknown}"

RSS_desktop=
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  DISPLAY=:$(head -1 "$WORK/display") SDL_AUDIODRIVER=dummy "$GAME" --server "$SERVER" --region eu --room $ROOM \
    --name window --bot --seconds $RUN_FOR --pref test=1 --pref-file "$WORK/window.json" >"$WORK/desktop.log" 2>&1 &
  P=$!
  PIDS+=($P)
  measure desktop $P || cat "$WORK/desktop.log" >&2
  kill $P 2>/dev/null
else
  echo "  (no Xvfb: the desktop client is not measured)"
fi

echo "client RSS desktop = ${RSS_desktop:-n/a} MB (goal: at most 80)"
echo "client RSS headless = ${RSS_headless:-n/a} MB (goal: at most 10)"
