#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb on the first free display
# of :90-:99, and stops that Xvfb (by its pid) afterwards.
set -uo pipefail
tmp=${TMPDIR:-/tmp}
display=""
for n in 90 91 92 93 94 95 96 97 98 99; do
  if [ ! -e "$tmp/.X11-unix/X$n" ] && [ ! -e "$tmp/.X$n-lock" ] \
     && [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=$n
    break
  fi
done
if [ -z "$display" ]; then
  echo "with-xvfb: no free display in :90-:99" >&2
  exit 1
fi
ready=$(mktemp)
# -displayfd: Xvfb writes the display number once it accepts connections.
Xvfb ":$display" -screen 0 1600x1000x24 -dpi 96 -nolisten tcp -displayfd 3 3>"$ready" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill -TERM $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 1 200); do
  [ -s "$ready" ] && break
  if ! kill -0 $xvfb_pid 2>/dev/null; then
    echo "with-xvfb: Xvfb :$display did not start" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$ready" ]; then
  echo "with-xvfb: Xvfb :$display did not become ready" >&2
  exit 1
fi
export DISPLAY=":$display"
"$@"
