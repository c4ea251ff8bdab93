#!/usr/bin/env bash
# The Linux host's address rules on a network of its own: two network
# namespaces joined by a veth pair, the real korvex-host in one, peers in the
# other, and a stand-in "tailscale" program first on the host's PATH.
#
# 1. The carrier-grade NAT rule: the host's interface has 100.64.0.1. With no
#    Tailscale status (the stand-in fails) a peer at 100.64.0.2 is refused,
#    while the same peer over a unique local IPv6 address is answered; with a
#    status naming 100.64.0.1 as this node's own, 100.64.0.2 is admitted.
# 2. A slot flood: four addresses of one IPv6 /64 and one IPv4 address each
#    open more unestablished connections than one peer may hold, and keep
#    opening them, while a phone pairs by the typed code and fingerprint the
#    host wrote to its --pair-file, then authenticates (korvex-remote ping).
#    The /64 holds one peer's share in all, the IPv4 address its own; two
#    more IPv4 flooders fill the rest of the table, so the phone's
#    connections take a flooder's place.
#
# Needs root (ip netns); where network namespaces cannot be made (a container
# without the right), it says so and counts nothing. Uses build/linux's
# korvex-host and korvex-remote, or KORVEX_HOST and KORVEX_REMOTE. Ends with
# "netns: N passed, M failed".
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# shellcheck disable=SC2034  # read by log and die of lib.sh
KORVEX_SCRIPT=netns
# shellcheck disable=SC2034
KORVEX_SUMMARY=netns
# shellcheck source=lib.sh
source scripts/lib.sh

host_program=${KORVEX_HOST:-$PWD/build/linux/src/korvex-host}
remote_program=${KORVEX_REMOTE:-$PWD/build/linux/src/client/korvex-remote}
[[ -x $host_program && -x $remote_program ]] || die "build korvex-host and korvex-remote first"

passed=0
failed=0
skip() {
    log "SKIPPED: $*"
    echo "netns: 0 passed, 0 failed"
    exit 0
}

command -v ip >/dev/null || skip "no ip (iproute2)"
[[ $(id -u) == 0 ]] || skip "not root: network namespaces need it"

readonly hns=korvex-h$$ pns=korvex-p$$
work=$(mktemp -d)
host_pid=""
flood_pid=""
cleanup() {
    [[ -z $flood_pid ]] || kill "$flood_pid" 2>/dev/null || true
    [[ -z $host_pid ]] || kill "$host_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    ip netns del "$hns" 2>/dev/null || true
    ip netns del "$pns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$hns" 2>/dev/null || skip "network namespaces are not permitted here"
ip netns add "$pns" 2>/dev/null || skip "network namespaces are not permitted here"
# Made inside the namespaces, so the names never meet another run's.
ip -n "$hns" link add kvx-h type veth peer name kvx-p netns "$pns" 2>/dev/null \
    || skip "veth pairs are not permitted here"
# The host: a carrier-grade NAT address (as a hotspot gives), a private
# IPv4 LAN and an IPv6 /64 shared with the peers.
ip -n "$hns" addr add 100.64.0.1/24 dev kvx-h
ip -n "$hns" addr add 10.99.0.1/24 dev kvx-h
ip -n "$hns" addr add fd00:64::1/64 dev kvx-h nodad
# The peers: a fellow subscriber; the phone (10.99.0.2, the address the
# kernel picks) and the IPv4 flooders (10.99.0.3 to .5, bound to by hand);
# the /64 flooder's four addresses.
ip -n "$pns" addr add 100.64.0.2/24 dev kvx-p
for last in 2 3 4 5; do ip -n "$pns" addr add "10.99.0.$last/24" dev kvx-p; done
for suffix in a b c d; do ip -n "$pns" addr add "fd00:64::$suffix/64" dev kvx-p nodad; done
for ns in "$hns" "$pns"; do
    ip -n "$ns" link set lo up
done
ip -n "$hns" link set kvx-h up
ip -n "$pns" link set kvx-p up

# The stand-in: prints the status file when there is one, else fails as a
# tailscale without a running daemon does.
mkdir -p "$work/bin"
cat >"$work/bin/tailscale" <<'EOF'
#!/bin/sh
[ -f "$KORVEX_TEST_TS_STATUS" ] || { echo "failed to connect to local tailscaled" >&2; exit 1; }
cat "$KORVEX_TEST_TS_STATUS"
EOF
chmod +x "$work/bin/tailscale"

# Starts korvex-host in the host namespace with data folder $1 and further
# options; sets host_pid and port.
start_host() {
    local data=$1
    shift
    : >"$work/host.log"
    # No system bus: the host must not register with a daemon outside the namespace.
    ip netns exec "$hns" env PATH="$work/bin:/usr/bin:/bin" KORVEX_TEST_TS_STATUS="$work/status.json" \
        DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent DISPLAY= WAYLAND_DISPLAY= \
        "$host_program" --data-dir "$data" "$@" </dev/null >>"$work/host.log" 2>&1 &
    host_pid=$!
    wait_until 20 grep -q "^Korvex host listening on port " "$work/host.log" || {
        cat "$work/host.log" >&2
        die "the host did not start"
    }
    port=$(sed -nE 's/^Korvex host listening on port ([0-9]+).*/\1/p' "$work/host.log" | head -n1)
}
stop_host() {
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
    host_pid=""
}

# korvex-remote in the peer namespace, with a folder of its own.
remote() {
    ip netns exec "$pns" env KORVEX_REMOTE_DIR="$work/remote" "$remote_program" "$@"
}
answers_info() { remote info "$1" --timeout 2 >"$work/info.out" 2>&1 && grep -q "^Fingerprint:" "$work/info.out"; }
refused_info() {
    ! remote info "$1" --timeout 2 >"$work/info.out" 2>&1
}

# ---- 1. the carrier-grade NAT rule --------------------------------------------

rm -f "$work/status.json"
start_host "$work/data1"
check "with no Tailscale status, the peer is answered over IPv6 (the path works)" \
    wait_until 10 answers_info "[fd00:64::1]:$port"
check "with no Tailscale status, a peer at 100.64.0.2 is refused on 100.64.0.1" refused_info "100.64.0.1:$port"
# A status fetched later (the cycle refreshes it) must still not admit it.
sleep 1
check "still refused a second later" refused_info "100.64.0.1:$port"
stop_host

cat >"$work/status.json" <<'EOF'
{"BackendState": "Running", "Self": {"DNSName": "pc.example.ts.net.", "TailscaleIPs": ["100.64.0.1"]}, "Peer": {}}
EOF
start_host "$work/data1"
# The first status is read at start-up; allow one discovery cycle besides.
check "with a status naming 100.64.0.1 as this node's, 100.64.0.2 is admitted" \
    wait_until 15 answers_info "100.64.0.1:$port"
stop_host

# ---- 2. a slot flood while a phone pairs and authenticates ------------------

start_host "$work/data2" --pair-file "$work/offer.txt"
code=$(sed -nE 's/^Pairing code: ([0-9]{3}) ([0-9]{3}).*/\1\2/p' "$work/offer.txt")
fingerprint=$(sed -nE 's/^Fingerprint: ([0-9a-f]{16}).*/\1/p' "$work/offer.txt")
[[ -n $code && -n $fingerprint ]] || die "no code or fingerprint in the --pair-file"

if ! command -v python3 >/dev/null; then
    log "SKIPPED: the slot flood (no python3)"
else
    # Each source opens 20 connections that send two bytes of a frame header
    # and then nothing; after a second it counts which the host kept, then
    # keeps opening new ones in place of those that end until told to stop.
    ip netns exec "$pns" python3 - "$port" "$work/flood.txt" "$work/flood.stop" <<'EOF' &
import socket, sys, time
port, report, stop = int(sys.argv[1]), sys.argv[2], sys.argv[3]
groups = {"/64": [("fd00:64::" + s, "fd00:64::1") for s in "abcd"], "IPv4": [("10.99.0.3", "10.99.0.1")],
          "rest": [("10.99.0.4", "10.99.0.1"), ("10.99.0.5", "10.99.0.1")]}

def open_one(source, target):
    family = socket.AF_INET6 if ":" in source else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(2)
    s.connect((target, port))
    s.sendall(b"\x10\x00")
    s.setblocking(False)
    return s

def alive(s):
    try:
        return s.recv(1) != b""  # data (never sent) or end of stream
    except BlockingIOError:
        return True
    except OSError:
        return False

conns = {name: [(src, dst, open_one(src, dst)) for src, dst in pairs for _ in range(20)]
         for name, pairs in groups.items()}
time.sleep(1)
with open(report, "w") as out:
    for name, cs in conns.items():
        out.write(f"{name} {sum(alive(s) for _, _, s in cs)} of {len(cs)}\n")
opened = 0
while True:
    try:
        open(stop).close()
        break
    except FileNotFoundError:
        pass
    for name, cs in conns.items():
        for i, (src, dst, s) in enumerate(cs):
            if not alive(s):
                s.close()
                try:
                    cs[i] = (src, dst, open_one(src, dst))
                    opened += 1
                except OSError:
                    pass
    time.sleep(0.05)
with open(report, "a") as out:
    out.write(f"reopened {opened}\n")
EOF
    flood_pid=$!
    wait_until 10 test -s "$work/flood.txt" || die "the flood did not start"
    log "flood: $(tr '\n' ';' <"$work/flood.txt")"
    check "four addresses of one /64 hold one peer's share (16) in all" grep -qx "/64 16 of 80" "$work/flood.txt"
    check "one IPv4 address holds its share (16)" grep -qx "IPv4 16 of 20" "$work/flood.txt"
    check "two more fill the table (64 places)" grep -qx "rest 32 of 40" "$work/flood.txt"
    check "during the flood a phone pairs by the typed code and fingerprint" \
        remote pair --host "10.99.0.1:$port" --code "$code" --fingerprint "$fingerprint" --name Phone
    check "and authenticates" remote ping
    touch "$work/flood.stop"
    wait "$flood_pid" || true
    flood_pid=""
    log "flood: $(tail -n1 "$work/flood.txt")"
fi
stop_host

echo "netns: $passed passed, $failed failed"
[[ $failed == 0 ]]
