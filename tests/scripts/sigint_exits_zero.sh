#!/usr/bin/env bash
# Starts the client headless, interrupts it, and expects a clean exit with status 0.
set -u
client=$1
source "$(dirname "$0")/processes.sh"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$client" 127.0.0.1:5999 &
pid=$!
catches_sigint "$pid" || echo "the client never took SIGINT" >&2
kill -INT "$pid"
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  echo "client still running after SIGINT" >&2
  exit 1
fi
wait "$pid"
status=$?
echo "client exited with $status"
exit "$status"
