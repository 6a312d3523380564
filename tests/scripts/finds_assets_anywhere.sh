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

# Runs the client from folder $1 until its window layer is up and a few frames passed,
# then interrupts it; prints its console output.
run_from() {
  local exe=$2
  (cd "$1" && exec env -u VELKOR_ASSETS SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$exe" 127.0.0.1:5999) \
    >"$scratch/out" 2>&1 &
  local pid=$!
  catches_sigint "$pid"
  sleep 0.3
  kill -INT "$pid"
  wait "$pid"
  cat "$scratch/out"
}

out=$(run_from "$scratch" "$(realpath "$client")")
echo "$out" | grep -q "window opened" || fail "the client did not start: $out"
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
