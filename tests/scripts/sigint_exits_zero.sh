#!/usr/bin/env bash
# Starts the client headless, interrupts it, and expects a clean exit with status 0.
set -u
source "$(dirname "$0")/processes.sh"
client=$1
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$client" 127.0.0.1:5999 &
pid=$!
if ! catches_sigint "$pid"; then
  kill -KILL "$pid" 2>/dev/null
  echo "client never took over SIGINT" >&2
  exit 1
fi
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
