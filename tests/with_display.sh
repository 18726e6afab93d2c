#!/bin/sh
# Runs a command under a virtual display of its own: with_display.sh WxHxD COMMAND...
# Xvfb chooses a free display number itself and writes it to us once it accepts clients. Tests
# started at the same moment under `xvfb-run -a` could pick one number; the loser then ran its
# command against the other's server with a cookie it refuses ("cannot open display").
set -eu
screen=$1
shift
dir=$(mktemp -d)
# Key repeat only after a minute held: on a starved machine a typed key's release can come later
# than the usual 660 ms, and the server would then type the letter twice (":::secreet").
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -ardelay 60000 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
# A loaded machine may take its time; 120 s is far beyond what a start takes.
tries=0
until [ -s "$dir/display" ] && grep -q '^[0-9][0-9]*$' "$dir/display"; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with_display.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 1200 ]; then
    echo "with_display.sh: Xvfb gave no display number within 120 s" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=:$(cat "$dir/display")
export DISPLAY
status=0
"$@" || status=$?
exit "$status"
