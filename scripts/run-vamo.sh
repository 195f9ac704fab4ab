#!/usr/bin/env bash
# Builds the concentrator monitor and starts it on a simulated VM4 concentrator.
# Usage: scripts/run-vamo.sh [program options...]
#
# The demo lives under ${XDG_DATA_HOME:-$HOME/.local/share}/zivsuite/demo/vamo: the program's
# folder (program, stand-in detector, the device file "vamo_device.ini" it writes, its logs)
# and a port map of its own. The simulator serves COM3 on a pseudo-terminal while people keep
# passing the doors (a plausible stream, busier at midday and in the evening); the stand-in
# detector finds it on COM3. In the window: "Découvrir le concentrateur" (or choose COM3),
# then "Démarrer". The simulator stops when the window is closed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps"

build="${ZIV_BUILD_DIR:-$root/build}"
export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "${ZIV_JOBS:-4}" --target vamo vm4sim ctr_detector

demo="${XDG_DATA_HOME:-$HOME/.local/share}/zivsuite/demo/vamo"
prog="$demo/program"
ports="$demo/ports"
sim="$demo/sim"
mkdir -p "$prog" "$ports" "$sim"

# The program looks for the detector beside itself.
for f in vamo/vamo sim/ctr_detector; do
  install -m 0755 "$build/$f" "$prog/"
done

cat >"$sim/detector.txt" <<'SCRIPT'
port=COM3
power=0
SCRIPT

export ZIV_PORT_MAP="$ports"
export ZIV_DETECTOR_SCRIPT="$sim/detector.txt"

# The concentrator, counting from where a shop's counters might stand in the afternoon.
cat >"$sim/vm4.txt" <<'SCRIPT'
counter 1 1834 1790
counter 2 1102 1087
alarms 0000
SCRIPT
rm -f "$ports/COM3" # a link left by an earlier run
"$build/sim/vm4sim" --port COM3 --script "$sim/vm4.txt" --stream >"$sim/vm4sim.out" 2>&1 &
sim_pid=$!
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

# Wait for the simulator's pseudo-terminal to appear in the port map.
for _ in $(seq 1 100); do
  [ -e "$ports/COM3" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$sim/vm4sim.out" >&2; exit 1; }
  sleep 0.05
done
[ -e "$ports/COM3" ] || { echo "the simulator did not start" >&2; exit 1; }

echo "demo: $demo (concentrator simulator on COM3)"
cd "$prog"
"$prog/vamo" "$@"
