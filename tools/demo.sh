#!/usr/bin/env bash
# A living demo campus: a data directory build/demo (administrator tr, password demo) with
# 50 classrooms, the classroom simulator answering for 45 of them on 127.0.1.x (the last
# five stay unreachable), and the console bound to 127.0.0.1:1550.
# Simulator events can be typed into build/demo/sim-events (see torvel-sim --help), e.g.
#   echo "door 3" > build/demo/sim-events
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
demo=$build/demo
if [ ! -d "$demo" ]; then
  echo demo | "$build/bin/torvel" --init --data-dir "$demo" >/dev/null
  sed -i "s/^bind_address = .*/bind_address = 127.0.0.1/" "$demo/torvel.ini"
  "$root/tools/seed-demo.sh" "$demo" 50
fi
[ -p "$demo/sim-events" ] || mkfifo "$demo/sim-events"
# Keep the fifo open so the simulator's input never ends while the demo runs.
exec 7<>"$demo/sim-events"
"$build/bin/torvel-sim" -n 45 --agents --stations 1 <&7 >"$demo/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
( sleep 3; for n in $(seq 1 45); do (( n % 4 )) && echo "power $n on"; done ) >&7 &
"$build/bin/torvel" --data-dir "$demo"
