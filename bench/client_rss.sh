#!/usr/bin/env bash
# Resident memory of one game client in a full room of playing bots: a relay of its own on a free
# port, ten headless bots and the two clients measured, twelve players in one room. Every one of
# them goes the way a player does: the consent question (answered yes), the start screen, the
# lobby's test-start button (a stock that recruits a full army at once), then the room, where it
# plays as a bot (recruits, builds, fights). The two measured are `game --headless --bot` and the
# desktop game under Xvfb (when Xvfb is installed; else the room has eleven). Each is sampled
# (VmRSS of /proc/PID/status, in MB) a minute before the end and at the end, RSS_SECONDS (180)
# after it started, so what still grows shows; the mapped files that make up most of it are listed
# from /proc/PID/smaps (top entries by resident size). A commander that falls leaves the field (its
# player stays in the room, watching), so the field thins as the match goes on: what the headless
# client saw at each sample is printed beside it.
#
#   bench/client_rss.sh [BUILD_BIN_DIR]      (default build/bin)
#   RSS_CPUS=13 RSS_BOT_CPUS=12-14 bench/client_rss.sh   (the measured clients, the relay and the
#                                                         bots pinned to those cores: taskset -c)
# Prints:
#   client RSS headless = X MB (goal: at most 10)
#   client RSS desktop = X MB (goal: at most 60)
set -u
cd "$(dirname "$0")/.."
BIN=${1:-build/bin}
GAME=$BIN/game
RELAY=$BIN/relay
SECONDS_TOTAL=${RSS_SECONDS:-180}  # seconds from the measured clients' start to their last sample
LAST=$((SECONDS_TOTAL < 120 ? SECONDS_TOTAL / 2 : 60))  # the stretch whose growth is printed
ROOM=3
BOTS=10
[ -x "$GAME" ] && [ -x "$RELAY" ] || { echo "client_rss: build game and relay first ($BIN)" >&2; exit 2; }
# Where the processes run: anywhere, unless pinned (a busy machine's other work kept off them).
PIN=()
[ -n "${RSS_CPUS:-}" ] && PIN=(taskset -c "$RSS_CPUS")
PIN_BOTS=()
[ -n "${RSS_BOT_CPUS:-}" ] && PIN_BOTS=(taskset -c "$RSS_BOT_CPUS")

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

"${PIN_BOTS[@]}" "$RELAY" --listen 127.0.0.1:0 --config assets/relay/relay.json --rules assets/relay/rules.json >"$WORK/relay.log" 2>&1 &
PIDS+=($!)
PORT=
for _ in $(seq 50); do
  PORT=$(sed -n 's/.*event=listening.* port=\([0-9]*\).*/\1/p' "$WORK/relay.log" | head -1)
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "client_rss: the relay did not start" >&2; cat "$WORK/relay.log" >&2; exit 1; }
SERVER=ws://127.0.0.1:$PORT
RUN_FOR=$((SECONDS_TOTAL + 30))
# What every player of the room is given: through consent and the lobby into the room, test stock.
PLAY=(--server "$SERVER" --region eu --room $ROOM --consent yes --test-start --bot --seconds $RUN_FOR)

BOT_PIDS=()
for i in $(seq 1 $BOTS); do
  "${PIN_BOTS[@]}" "$GAME" --headless "${PLAY[@]}" --name "bot$i" --pref-file "$WORK/prefs$i.json" >/dev/null 2>"$WORK/bot$i.log" &
  PIDS+=($!)
  BOT_PIDS+=($!)
done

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
# The resident size of the program's heap ([heap]: the main arena) and of other anonymous memory
# (thread stacks, other arenas, large blocks mapped on their own), in MB.
heap_mb() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { heap = ($6 == "[heap]"); anon = ($6 == "") } /^Rss:/ { if (heap) h += $2; if (anon) a += $2 }
       END { printf "heap %.1f MB, other anonymous %.1f MB", h / 1024, a / 1024 }' "/proc/$1/smaps"
}

"${PIN[@]}" "$GAME" --headless "${PLAY[@]}" --name probe --pref-file "$WORK/probe.json" --status-every 5 >"$WORK/probe.log" 2>&1 &
HEADLESS=$!
PIDS+=($HEADLESS)
DESKTOP=
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  DISPLAY=:$(head -1 "$WORK/display") SDL_AUDIODRIVER=dummy "${PIN[@]}" "$GAME" "${PLAY[@]}" --name window \
    --pref-file "$WORK/window.json" >"$WORK/desktop.log" 2>&1 &
  DESKTOP=$!
  PIDS+=($DESKTOP)
else
  echo "  (no Xvfb: the desktop client is not measured)"
fi

alive() { [ -n "$2" ] && kill -0 "$2" 2>/dev/null || { [ -n "$2" ] && echo "client_rss: the $1 client exited early" >&2; return 1; }; }
# The room as the headless client sees it (its last status line): players, heroes, the world.
seen() { grep '^{' "$WORK/probe.log" | tail -1 | grep -o '"\(Player\|Hero\|Monster\|Wood\|Food\|Ston\|HomeOther\|Amm\)":[0-9]*' | tr '\n' ' '; }
sleep $((SECONDS_TOTAL - LAST))
SEEN_EARLY=$(seen)
declare -A EARLY
for who in headless desktop; do
  pid=$([ $who = headless ] && echo "$HEADLESS" || echo "$DESKTOP")
  alive $who "$pid" && EARLY[$who]=$(rss_mb "$pid")
done
sleep "$LAST"
for who in headless desktop; do
  pid=$([ $who = headless ] && echo "$HEADLESS" || echo "$DESKTOP")
  if ! alive $who "$pid"; then
    [ $who = desktop ] && [ -n "$DESKTOP" ] && tail -20 "$WORK/desktop.log" >&2
    continue
  fi
  rss=$(rss_mb "$pid")
  echo "  $who after ${SECONDS_TOTAL} s: VmRSS $rss MB (${EARLY[$who]:-?} MB ${LAST} s before: $(awk -v a="$rss" \
    -v b="${EARLY[$who]:-0}" 'BEGIN { printf "%+.1f", a - b }') MB), of which mapped files $(files_mb "$pid") MB, $(heap_mb "$pid"); largest:"
  top_maps "$pid" 8 | sed 's/^/    /'
  eval "RSS_$who=$rss"
  eval "GROWTH_$who=$(awk -v a="$rss" -v b="${EARLY[$who]:-0}" 'BEGIN { printf "%+.1f", a - b }')"
done
# A bot that is gone ended before its time: the room was not full all along.
for i in $(seq 1 $BOTS); do
  kill -0 "${BOT_PIDS[$((i - 1))]}" 2>/dev/null && continue
  wait "${BOT_PIDS[$((i - 1))]}"
  echo "  bot$i ended early (exit status $?); the end of its log:"
  tail -5 "$WORK/bot$i.log" | sed 's/^/    /'
done
# Fallen commanders ("Player") leave the field, with their heroes.
echo "  the room as the headless client saw it ${LAST} s before the end: ${SEEN_EARLY:-unknown}"
echo "  the room as the headless client saw it at the end: $(seen)"

echo "client RSS desktop growth over the last ${LAST} s = ${GROWTH_desktop:-n/a} MB"
echo "client RSS headless growth over the last ${LAST} s = ${GROWTH_headless:-n/a} MB"
echo "client RSS desktop = ${RSS_desktop:-n/a} MB (goal: at most 60)"
echo "client RSS headless = ${RSS_headless:-n/a} MB (goal: at most 10)"
