#!/bin/bash
# Start-up time of the workstation: N starts from exec to the first paint of
# the patient grid with rows (the ZORV88_MEASURE log line), and their median.
#
#   bench/startup_measure.sh BUILD_DIR DATA_ROOT [N] [--dns=system|live|dead]
#
# DATA_ROOT is a $ZORV88_ROOT prepared as scripts/run prepares it (start
# folder C/ZORV88 with zorv88V2.bin, C/ZORVDAT/MANZORV.TXT, the tables in
# C/ZORVDAT/EXAMES), so that no start-up message holds the start.
#   --dns=system  the machine's own resolver (default)
#   --dns=live    host name absent from /etc/hosts, a name server that answers at once
#   --dns=dead    host name absent from /etc/hosts, a name server that never answers
# The two fake name servers run on 127.0.0.x:53 (needs root) and are put in a
# private mount namespace (unshare -r -m) over /etc/hosts and /etc/resolv.conf.
set -euo pipefail
build=$(realpath "$1")
root=$(realpath "$2")
n=${3:-10}
dns=system
for a in "$@"; do case $a in --dns=*) dns=${a#--dns=} ;; esac; done
work=$(mktemp -d)
trap 'kill $(cat "$work"/dns.pid 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT

cat >"$work/dns.py" <<'EOF'
# live: answers A queries with 127.0.0.1, others with no records; dead: never answers.
import socket, struct, sys
mode, host = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((host, 53))
while True:
    q, addr = s.recvfrom(2048)
    if mode == "dead":
        continue
    end = 12
    while q[end] != 0:
        end += q[end] + 1
    question = q[12:end + 5]
    qtype = struct.unpack(">H", q[end + 1:end + 3])[0]
    answers = b""
    count = 0
    if qtype == 1:
        answers = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([127, 0, 0, 1])
        count = 1
    s.sendto(q[:2] + struct.pack(">HHHHH", 0x8180, 1, count, 0, 0) + question + answers, addr)
EOF

run_one() {
    ZORV88_ROOT="$root" ZORV88_MEASURE=quit XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=offscreen \
        timeout 60 "$build/src/app/zorv88" --amplifier=virtual --start-dir "$root/C/ZORV88" >"$work/last.log" 2>&1
    sed -n 's/.*ZORV88_MEASURE start-to-grid-paint ms=\([0-9]*\).*/\1/p' "$work/last.log"
}

if [ "$dns" != system ]; then
    addr=127.0.0.$((RANDOM % 200 + 20))
    python3 "$work/dns.py" "$dns" "$addr" & echo $! >"$work/dns.pid"
    sleep 0.5
    printf '127.0.0.1 localhost\n' >"$work/hosts"
    printf 'nameserver %s\noptions timeout:5 attempts:1\n' "$addr" >"$work/resolv.conf"
fi

times=()
for _ in $(seq "$n"); do
    if [ "$dns" = system ]; then
        t=$(run_one)
    else
        export -f run_one
        export build root work
        t=$(unshare -r -m bash -c "mount --bind '$work/hosts' /etc/hosts && mount --bind '$work/resolv.conf' /etc/resolv.conf && run_one")
    fi
    times+=("${t:-NA}")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(printf '%s\n' "$sorted" | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')
echo "starts (ms): ${times[*]}"
echo "last start's host-name look-up: $(grep -o 'host name .*' "$work/last.log" || echo 'not answered before the grid was painted')"
echo "median start-to-grid-paint: ${median} ms (dns=$dns, $n starts)"
