#!/usr/bin/env bash
# Runs the client headless against the test server in one hostile mode for a few seconds,
# then sends SIGTERM. Passes when the client was still running, exited with status 0
# within a second, and wrote a short log without control bytes.
#
#   hostile_client.sh CLIENT SERVER ATTACK [SECONDS]
# HOSTILE_SMALL=1 makes the attack smaller (for a sanitizer build); HOSTILE_EXIT_MS sets
# the time the client has to exit (default 1000).
set -u
client=$1 server=$2 attack=$3 seconds=${4:-3}
source "$(dirname "$0")/../../scripts/sanitizer-env"
max_lines=${HOSTILE_MAX_LOG_LINES:-150}
exit_ms=${HOSTILE_EXIT_MS:-1000}
work=$(mktemp -d)
server_pid='' client_pid=''
cleanup() {
  [ -n "$client_pid" ] && kill -KILL "$client_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($attack): $*" >&2
  echo "-- client log (first 40 lines, escaped):" >&2
  head -n 40 "$work/client.log" | cat -v >&2
  exit 1
}

small=()
[ "${HOSTILE_SMALL:-0}" = 1 ] && small=(--small)
"$server" --hostile "$attack" "${small[@]}" 0 >"$work/server.out" 2>&1 &
server_pid=$!
addr=''
for _ in $(seq 100); do
  addr=$(sed -n 's/^serving [^ ]* on \([0-9.:]*\);.*/\1/p' "$work/server.out")
  [ -n "$addr" ] && break
  sleep 0.05
done
[ -n "$addr" ] || fail "the server did not start: $(cat "$work/server.out")"

SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$client" "$addr" 2>"$work/client.log" >/dev/null &
client_pid=$!
# The attack starts once the client is connected (or denied); a loaded machine may take
# a while to get there.
for _ in $(seq 600); do
  grep -q "client connected" "$work/server.out" && break
  [ "$attack" = denied-reason ] && grep -q "denied" "$work/client.log" && break
  kill -0 "$client_pid" 2>/dev/null || break
  sleep 0.05
done
grep -q "client connected" "$work/server.out" || grep -q "denied" "$work/client.log" ||
  fail "the client never connected"
sleep "$seconds"
kill -0 "$client_pid" 2>/dev/null || { wait "$client_pid"; fail "the client ended during the attack (status $?)"; }

kill -TERM "$client_pid"
signalled=$(date +%s%N)
while kill -0 "$client_pid" 2>/dev/null && [ $(( $(date +%s%N) - signalled )) -lt $(( exit_ms * 1000000 )) ]; do
  sleep 0.02
done
if kill -0 "$client_pid" 2>/dev/null; then
  fail "the client still ran ${exit_ms} ms after SIGTERM"
fi
took=$(( ($(date +%s%N) - signalled) / 1000000 ))
wait "$client_pid"
status=$?
client_pid=''
[ "$status" -eq 0 ] || fail "exit status $status"

lines=$(wc -l <"$work/client.log")
[ "$lines" -le "$max_lines" ] || fail "$lines log lines (at most $max_lines)"
if LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\n' <"$work/client.log"); then
  fail "control bytes in the log"
fi
echo "$attack: client ran ${seconds}s, exited 0 ${took} ms after SIGTERM, $lines log lines"
exit 0
