#!/usr/bin/env bash
# Starts the release server on a free loopback port with a throw-away data
# directory, runs load scenarios against it, and stops it again.
#
#   run-against-server.sh BUILD_DIR bench          short run of every scenario
#   run-against-server.sh BUILD_DIR soak SECONDS   the soak
#   run-against-server.sh BUILD_DIR abuse [OPTION...]
#                                                  the abuse scenario, with the
#                                                  server's pid and the options
#   run-against-server.sh BUILD_DIR voice [OPTION...]
#                                                  the voice scenario
#
# QUORLANE_BENCH_SERVER names another server executable (e.g. one built from
# an older commit) to run the scenarios against.
#
# Exits non-zero when any run reports errors or a failed check.
set -uo pipefail

build_dir=$1
what=$2
server=${QUORLANE_BENCH_SERVER:-$build_dir/quorlane-server}
load=$build_dir/quorlane-load

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

port=
for candidate in $(shuf -i 20000-32000 -n 50); do
  if ! port_in_use "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "no free port found" >&2; exit 1; }

data=$(mktemp -d)
# The soak reads the admin statistics and the abuse scenario guesses at the
# admin password; any password will do for this server.
export QUORLANE_ADMIN_PASSWORD=${QUORLANE_ADMIN_PASSWORD:-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')}
# The throughput scenarios open thousands of connections from one loopback
# address and keep one message in flight per connection as fast as the
# server answers: the per-address cap and the message rate are lifted for
# them. The soak and the abuse scenario run with the limits as shipped, but
# for the soak's registrations: its crowd of accounts signs up at once from
# a few loopback addresses, which the registration limits exist to stop.
limits=()
if [ "$what" = bench ]; then limits=(QUORLANE_MAX_CONNECTIONS_PER_ADDRESS=0 QUORLANE_MESSAGE_RATE=0); fi
if [ "$what" = soak ]; then
  limits=(QUORLANE_REGISTRATIONS_PER_MINUTE_PER_ADDRESS=0 QUORLANE_REGISTRATIONS_PER_MINUTE=0)
fi
env "${limits[@]}" QUORLANE_LISTEN=127.0.0.1:$port QUORLANE_DATA_DIR=$data "$server" 2>"$data/server.log" &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT

for _ in $(seq 100); do
  port_in_use "$port" && break
  sleep 0.1
done
port_in_use "$port" || { echo "the server did not start:" >&2; cat "$data/server.log" >&2; exit 1; }

url=ws://127.0.0.1:$port/ws
status=0
run() {
  echo
  "$load" "$@" --url "$url" || status=1
}

case $what in
  bench)
    # Short runs at loads a small machine sustains, so that every table is
    # a result; the README gives the command lines of the full-size runs.
    # idle first: its memory per connection needs a server nothing else
    # has used yet.
    run idle --duration 12 --server-pid "$pid"
    run heartbeat --duration 5
    run heartbeat --duration 5 --rate 5000
    run chat --duration 5 --chat-rate 1
    run matches --duration 15
    ;;
  soak)
    run soak --duration "${3:-60}" --server-pid "$pid"
    ;;
  abuse)
    shift 2
    run abuse --server-pid "$pid" "$@"
    ;;
  voice)
    shift 2
    run voice "$@"
    ;;
  *)
    echo "unknown run: $what" >&2
    exit 2
    ;;
esac
exit $status
