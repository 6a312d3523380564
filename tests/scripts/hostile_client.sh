#!/usr/bin/env bash
# Runs the client headless against the test server in one hostile mode for a few seconds,
# then sends SIGTERM. Passes when the client was still running, exited with status 0
# within a second, and wrote a short log without control bytes.
#
#   hostile_client.sh CLIENT SERVER ATTACK [SECONDS]
set -u
client=$1 server=$2 attack=$3 seconds=${4:-4}
max_lines=${HOSTILE_MAX_LOG_LINES:-150}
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

"$server" --hostile "$attack" 0 >"$work/server.out" 2>&1 &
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
sleep "$seconds"
kill -0 "$client_pid" 2>/dev/null || { wait "$client_pid"; fail "the client ended during the attack (status $?)"; }

kill -TERM "$client_pid"
for _ in $(seq 10); do
  kill -0 "$client_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$client_pid" 2>/dev/null; then
  fail "the client still ran a second after SIGTERM"
fi
wait "$client_pid"
status=$?
client_pid=''
[ "$status" -eq 0 ] || fail "exit status $status"

lines=$(wc -l <"$work/client.log")
[ "$lines" -le "$max_lines" ] || fail "$lines log lines (at most $max_lines)"
if LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\n' <"$work/client.log"); then
  fail "control bytes in the log"
fi
grep -q "connected" "$work/server.out" || [ "$attack" = denied-reason ] || fail "the client never connected"
echo "$attack: client ran ${seconds}s, exited 0 on SIGTERM, $lines log lines"
exit 0
