#!/usr/bin/env bash
# scripts/launch-client, headless: without an address it starts the stand-in server and
# the client against it, and leaves no process behind when the client exits or when the
# launcher itself is stopped; with an address it starts the client alone.
#   launch_client_cleans_up.sh <source dir> <build dir>
set -u
src=$1
export BUILD_DIR=$2 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/processes.sh"

# The pid of the launcher's child whose command line holds $2, once it runs.
child() {
  local pid
  for _ in $(seq 100); do
    pid=$(ps --ppid "$1" -o pid=,args= | awk -v want="$2" 'index($0, want) { print $1; exit }')
    [ -n "$pid" ] && { echo "$pid"; return 0; }
    sleep 0.05
  done
  return 1
}
gone() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
  return 1
}

for ending in client-exits launcher-stopped; do
  bash "$src/scripts/launch-client" >/dev/null 2>&1 &
  launcher=$!
  server=$(child "$launcher" velkor-test-server) || fail "$ending: no stand-in server started"
  client=$(child "$launcher" velkor-client) || fail "$ending: no client started"
  catches_sigint "$client" || fail "$ending: the client never took SIGINT"
  if [ "$ending" = client-exits ]; then
    kill -INT "$client"  # as the window closing ends it
    wait "$launcher"
    status=$?
    [ "$status" -eq 0 ] || fail "$ending: the launcher ended with $status, not the client's 0"
  else
    kill -TERM "$launcher"
    wait "$launcher"
  fi
  gone "$client" || { kill -KILL "$client"; fail "$ending: the client is still running"; }
  gone "$server" || { kill -KILL "$server"; fail "$ending: the stand-in server is still running"; }
  echo "$ending: nothing left behind"
done

# With an address the launcher becomes the client; no server is started.
bash "$src/scripts/launch-client" 127.0.0.1:5999 >/dev/null 2>&1 &
launcher=$!
catches_sigint "$launcher" || { kill -KILL "$launcher"; fail "with an address: the client never took SIGINT"; }
args=$(ps -o args= -p "$launcher")
case "$args" in *velkor-client*) ;; *) kill -KILL "$launcher"; fail "with an address: not the client ($args)" ;; esac
[ -z "$(ps --ppid "$launcher" -o pid=)" ] || { kill -KILL "$launcher"; fail "with an address: a child was started"; }
kill -INT "$launcher"
wait "$launcher"
echo "with an address: the client alone"
