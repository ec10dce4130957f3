#!/bin/bash
# Remote monitoring end to end: zorv88 --monitor with remote monitoring on
# (ServTCP 3000) on a virtual screen, fed by the virtual amplifier over TCP;
# zorv88-station --dump counts what a station receives in SECONDS; then the
# station viewer runs beside the workstation for a latency measurement
# (workstation hand-off of every 300th frame -> station's first paint of it,
# both on the machine's steady clock) and a screenshot.
#
#   bench/remote_measure.sh BUILD_DIR [SECONDS] [SCREENSHOT.png]
#
# Port 3000 must be free. Where another workstation holds it, run the script
# in a network namespace of its own:
#   unshare -n sh -c 'ip link set lo up; bench/remote_measure.sh build'
set -euo pipefail
build=$(realpath "$1")
seconds=${2:-10}
shot=${3:-}
port=$((47000 + RANDOM % 1000))
work=$(mktemp -d)
trap 'kill $va 2>/dev/null || true; rm -rf "$work"' EXIT
if ss -ltn | grep -q ':3000 '; then echo "port 3000 is busy" >&2; exit 1; fi
"$build/tools/virtual-amp/zorv88-virtual-amp" --listen "127.0.0.1:$port" >"$work/va.log" 2>&1 &
va=$!
sleep 1
export ZORV88_ROOT="$work/root"
start="$ZORV88_ROOT/C/ZORV88"
mkdir -p "$start/TMP" "$ZORV88_ROOT/C/ZORVDAT/EXAMES"
cp "$build/zorv88V2.bin" "$start/"
printf '90\n100\n0\n' >"$ZORV88_ROOT/C/ZORVDAT/MANZORV.TXT"
"$build/tools/zorv88-tool/zorv88-tool" db create "$ZORV88_ROOT/C/ZORVDAT/EXAMES" --demo >/dev/null
"$build/tools/zorv88-tool/zorv88-tool" config set ServTCP 3000 "$ZORV88_ROOT/C/ZORVDAT/ZORV88.DAT" >/dev/null
cd "$start"
ZORV88_MEASURE=1 xvfb-run -a -s "-screen 0 2600x800x24" sh -c "
  '$build/src/app/zorv88' --amplifier=tcp:127.0.0.1:$port --start-dir '$start' --monitor >'$work/gui.log' 2>&1 &
  pid=\$!
  for i in \$(seq 1 60); do ss -ltn | grep -q ':3000 ' && break; sleep 0.5; done
  sleep 3
  '$build/tools/zorv88-station/zorv88-station' --dump 127.0.0.1:3000 --seconds $seconds >'$work/dump.jsonl' 2>'$work/dump.err'
  '$build/tools/zorv88-station/zorv88-station' -geometry 1200x724+1370+0 127.0.0.1:3000 >'$work/station.log' 2>&1 &
  st=\$!
  sleep 30
  ${shot:+import -window root '$shot'}
  kill \$st; sleep 1; kill \$pid; sleep 2"
echo "== dump of $seconds s:"
tail -1 "$work/dump.jsonl"
echo "first packets:"; head -3 "$work/dump.jsonl" | cut -c1-220
echo "status packets with interval > 0: $(grep -c '"type": "status", "interval": [1-9]' "$work/dump.jsonl")"
echo "summary packets by slot:"; grep -o '"slot": [0-9]*' "$work/dump.jsonl" | sort | uniq -c | sort -k3n | tr '\n' ' '; echo
echo "== remote server log:"; grep 'zorv.remote' "$work/gui.log" | grep -v 'handoff frame' | tail -5
# Latency: frame k handed off (workstation) -> frame k first painted (station).
# Hand-off stamps of the viewer's connection only (the last station connected).
last=$(grep -n 'remote monitor: station .* connected' "$work/gui.log" | tail -1 | cut -d: -f1)
tail -n +"$last" "$work/gui.log" | grep -o 'remote handoff frame=[0-9]* ns=[0-9]*' | sed 's/.*frame=\([0-9]*\) ns=\([0-9]*\)/\1 \2/' | sort -n >"$work/a"
grep -o 'station paint frame=[0-9]* ns=[0-9]*' "$work/station.log" | sed 's/.*frame=\([0-9]*\) ns=\([0-9]*\)/\1 \2/' | sort -n >"$work/b"
pct() { sort -n | awk '{v[NR]=$1} END {if (NR) printf "median %.1f, 90th %.1f, max %.1f ms over %d frames\n", v[int((NR+1)/2)], v[int(NR*0.9)], v[NR], NR}'; }
echo "== hand-off -> station paint:"
join "$work/a" "$work/b" | awk '{print ($3-$2)/1e6}' | pct
# The amplifier sends frame k at t0 + k/300 s; t0 is taken from the frame
# handed off soonest, so this part is the delay beyond the best case (the
# amplifier's own send and loopback TCP are not in it).
echo "== amplifier frame -> hand-off (beyond the quickest frame):"
awk '{printf "%.0f\n", $2 - $1 * 1e9 / 300}' "$work/a" | sort -n | awk 'NR==1{m=$1} {print ($1-m)/1e6}' | pct
echo "== amplifier frame -> station paint (sum per frame):"
join "$work/a" "$work/b" | awk 'NR==1 || $2 - $1*1e9/300 < m {m = $2 - $1*1e9/300} {k[NR]=$1; a[NR]=$2; b[NR]=$3} END {for (i=1;i<=NR;i++) print (b[i] - (m + k[i]*1e9/300))/1e6}' | pct
grep "monitor latency" "$work/gui.log" | tail -1 || true
