# Helpers for the script tests, sourced.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/sanitizer-env"

# Waits until process $1 handles SIGINT: started in the background, the client ignores it
# until its window layer takes it over.
catches_sigint() {
  local mask
  for _ in $(seq 200); do
    mask=$(awk '/^SigCgt/ { print $2 }' "/proc/$1/status" 2>/dev/null)
    [ -n "$mask" ] && (( (16#$mask >> 1) & 1 )) && return 0
    sleep 0.05
  done
  return 1
}
