#!/usr/bin/env bash
# The client started from a folder outside the checkout, without VELKOR_ASSETS, loads
# every asset; started where no asset folder can be found, it says so once.
#   finds_assets_anywhere.sh <client executable>
set -u
client=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/processes.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs the client from folder $1 until it says how its asset loads went (every load
# happens at start-up), then interrupts it; prints its console output.
run_from() {
  local exe=$2
  (cd "$1" && exec env -u VELKOR_ASSETS SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$exe" 127.0.0.1:5999) \
    >"$scratch/out" 2>&1 &
  local pid=$!
  for _ in $(seq 600); do
    grep -q "assets loaded" "$scratch/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  catches_sigint "$pid"
  kill -INT "$pid"
  wait "$pid"
  cat "$scratch/out"
}

out=$(run_from "$scratch" "$(realpath "$client")")
echo "$out" | grep -q "assets loaded from .*: [1-9][0-9]* loaded, 0 failed" || fail "the client did not load its assets: $out"
if echo "$out" | grep -qi "failed to load asset\|no asset folder"; then fail "assets not found: $out"; fi

# A copy of the executable with no assets beside it: the source tree of the build is the
# last place looked in, and it is found.
mkdir "$scratch/bin"
cp "$client" "$scratch/bin/"
out=$(run_from "$scratch" "$scratch/bin/$(basename "$client")")
if echo "$out" | grep -qi "failed to load asset\|no asset folder"; then fail "source tree not used: $out"; fi

# An (empty) assets folder beside the executable comes before the source tree.
mkdir -p "$scratch/beside/assets"
cp "$client" "$scratch/beside/"
out=$(run_from "$scratch" "$scratch/beside/$(basename "$client")")
echo "$out" | grep -q "failed to load asset '$scratch/beside/assets/" || fail "the folder beside was not used: $out"
echo "assets found from $scratch"
