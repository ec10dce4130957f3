#!/bin/bash
# CPU and latency of the live monitor: zorv88 --monitor on a virtual screen,
# fed by the virtual amplifier in its own process over TCP (as a real
# amplifier would be), for SECONDS. Prints the program's CPU share of one
# core and its last ZORV88_MEASURE latency line.
#
#   bench/monitor_measure.sh BUILD_DIR [SECONDS] [RECORD]
set -euo pipefail
build=$(realpath "$1")
seconds=${2:-180}
record=${3:-}
port=$((47000 + RANDOM % 1000))
work=$(mktemp -d)
trap 'kill $va 2>/dev/null || true; rm -rf "$work"' EXIT
"$build/tools/virtual-amp/zorv88-virtual-amp" --listen "127.0.0.1:$port" ${record:+--record "$record"} >"$work/va.log" 2>&1 &
va=$!
sleep 1
export ZORV88_ROOT="$work/root"
start="$ZORV88_ROOT/C/ZORV88"
mkdir -p "$start/TMP" "$ZORV88_ROOT/C/ZORVDAT/EXAMES"
cp "$build/zorv88V2.bin" "$start/"
printf '90\n100\n0\n' >"$ZORV88_ROOT/C/ZORVDAT/MANZORV.TXT"
"$build/tools/zorv88-tool/zorv88-tool" db create "$ZORV88_ROOT/C/ZORVDAT/EXAMES" --demo >/dev/null
cd "$start"
ZORV88_MEASURE=1 xvfb-run -a -s "-screen 0 1400x800x24" sh -c "
  '$build/src/app/zorv88' --amplifier=tcp:127.0.0.1:$port --start-dir '$start' --monitor >'$work/gui.log' 2>&1 &
  pid=\$!; sleep 20; ps -o times= -p \$pid >'$work/cpu0'; sleep $seconds; ps -o times= -p \$pid >'$work/cpu1'; kill \$pid"
cpu=$(( $(cat "$work/cpu1") - $(cat "$work/cpu0") ))
echo "zorv88 CPU: $cpu s in $seconds s = $(( 100 * cpu / seconds )) % of one core"
grep "monitor latency" "$work/gui.log" | tail -1
