#!/usr/bin/env bash
# Two release instances on a throw-away Redis, a multi-instance scenario over
# both, and one instance killed (or stopped) in the middle of the run: the
# run must still end within its duration and a few seconds, and its report
# must say that one instance was dropped.
#
#   run-dropped-instance.sh BUILD_DIR [SCENARIO [SIGNAL [DURATION [AT]]]]
#
# SCENARIO is room-matches (default) or chat, SIGNAL KILL (default) or STOP,
# DURATION the run's seconds (20), AT when the signal goes (8). Exits
# non-zero when the run took too long or did not report the drop.
set -uo pipefail

build_dir=$1
scenario=${2:-room-matches}
signal=${3:-KILL}
duration=${4:-20}
at=${5:-8}
server=$build_dir/quorlane-server
load=$build_dir/quorlane-load
# Rooms are cut once the instance has been silent for 3 s; the rest is the
# tool's own closing.
slack=8

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  for candidate in $(shuf -i 20000-32000 -n 50); do
    if ! port_in_use "$candidate"; then echo "$candidate"; return; fi
  done
  echo "no free port found" >&2
  exit 1
}

dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

redis_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$dir" \
  --daemonize no >"$dir/redis.log" 2>&1 &
pids+=($!)
urls=
for i in 1 2; do
  port=$(free_port)
  mkdir -p "$dir/$i"
  # Scripted players move far faster than people: no message rate, as for
  # the other load runs.
  QUORLANE_REDIS_URL="redis://127.0.0.1:$redis_port/0" QUORLANE_LISTEN="127.0.0.1:$port" \
    QUORLANE_DATA_DIR="$dir/$i" QUORLANE_MAX_CONNECTIONS_PER_ADDRESS=0 QUORLANE_MESSAGE_RATE=0 "$server" >"$dir/$i/log" 2>&1 &
  pids+=($!)
  urls="${urls:+$urls,}ws://127.0.0.1:$port/ws"
  for _ in $(seq 100); do port_in_use "$port" && break; sleep 0.1; done
done
victim=${pids[2]}

start=$(date +%s)
"$load" "$scenario" --url "$urls" --rooms 40 --duration "$duration" --threads 2 >"$dir/report" 2>&1 &
load_pid=$!
sleep "$at"
kill "-$signal" "$victim"
wait "$load_pid"
took=$(($(date +%s) - start))
cat "$dir/report"
echo "the run took ${took} s for a duration of ${duration} s; instance 2 got SIG$signal at ${at} s"

status=0
if [ "$took" -gt $((duration + slack)) ]; then
  echo "FAIL: the run took longer than its duration and ${slack} s" >&2
  status=1
fi
if ! grep -q '"instances_dropped":1' "$dir/report"; then
  echo "FAIL: the report does not say one instance was dropped" >&2
  status=1
fi
exit $status
