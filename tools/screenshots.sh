#!/usr/bin/env bash
# Screenshots of the main window with 50 simulated classrooms, under Xvfb.
# Usage: tools/screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, build/screenshots)
# Takes: overview (nothing selected), classroom on, classroom off, unreachable, alarm, and the
# list of open alarms over the main window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$build/screenshots}
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
agent=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
echo demo | "$build/bin/torvel" --init --data-dir "$work/data" >/dev/null
sed -i "s/^bind_address = .*/bind_address = 127.0.0.1/; s/^controller_port = .*/controller_port = $port/; s/^agent_port = .*/agent_port = $agent/" "$work/data/torvel.ini"
"$root/tools/seed-demo.sh" "$work/data" 50

display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
sleep 1
export DISPLAY=$display QT_QPA_PLATFORM=xcb
# Most classrooms on, a few off, two never answering (41 and 42 are outside the simulator).
mkfifo "$work/events"
"$build/bin/torvel-sim" -n 40 --port "$port" --console "127.0.0.1:$port" --agents --agent-port "$agent" \
  < "$work/events" >"$work/sim.log" 2>&1 & pids+=($!)
exec 7>"$work/events"
printf 'tr\ndemo\n' > "$work/login"
TORVEL_TEST_LOGIN_FILE="$work/login" TORVEL_AUTO_ANSWER=1 "$build/bin/torvel" --data-dir "$work/data" >"$work/console.log" 2>&1 & pids+=($!)
sleep 4
for n in $(seq 1 40); do echo "power $n on" >&7; done
for n in 12 13 31 32 33; do echo "power $n off" >&7; done
sleep 5
shot() { import -window root "$out/$1.png"; echo "$out/$1.png"; }
win=$(xdotool search --name "中央控制器" | head -1)
xdotool windowmove "$win" 0 0 windowsize "$win" 1366 768
sleep 3
shot 01-nothing-selected
# Rows are 24 pixels high under the header; click the name column of row N (from 0).
row() { xdotool mousemove --window "$win" 200 $(( ROW0 + $1 * 24 )) click 1; sleep 2; }
ROW0=${ROW0:-183}
# In address-text order row 1 is 127.0.1.10 and row 3 is 127.0.1.12.
row 0; shot 02-classroom-on
row 3; shot 03-classroom-off
echo "door 10" >&7; echo "projector-lost 10" >&7; sleep 3
row 1; shot 04-alarm
# 41 to 50 have no simulated controller: the group "5号楼" shows them unreachable.
xdotool mousemove --window "$win" 78 $(( ROW0 + ${TREE5:-508} )) click 1; sleep 2
row 0; shot 05-unreachable
# Alarms in other buildings too; the list "当前报警" (first button of the second system row).
echo "door 20" >&7; echo "projector-lost 25" >&7; echo "door 33" >&7; sleep 3
xdotool mousemove --window "$win" ${ALARMS_X:-60} ${ALARMS_Y:-86} click 1; sleep 2
shot 06-open-alarms
