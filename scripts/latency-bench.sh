#!/usr/bin/env bash
# Key latency side by side, by hand (not part of the tests or CI): XTest
# straight into a target X display (the floor), a bare relay program that
# injects plain datagrams the same way (the hop and wake-up alone),
# korvex-host taking sealed
# datagrams and sealed TCP frames and injecting through XTest into it, and
# the comparison peer (Debian's barrier, with TLS) forwarding keys from its
# server on a second display to its client on the target. Prints a table per
# round (p50/p90/p99, CPU per 1,000 events, the load) and resident memory;
# docs/PERFORMANCE.md gives the method.
#
#   scripts/latency-bench.sh [--presses N] [--rounds N] [--gap-us US] [--block N]
#                            [--paths floor,relay,udp,tcp,peer]
#
# Installs what it needs (sudo when not root), builds the programs with the
# linux preset and leaves nothing running. The report is also kept in
# $KORVEX_BENCH_OUT when that is set.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# shellcheck disable=SC2034  # read by log and die of lib.sh
KORVEX_SCRIPT=latency-bench
# shellcheck source=lib.sh
source scripts/lib.sh

sender_args=()
while (($#)); do
    case $1 in
    --presses | --rounds | --gap-us | --block | --paths)
        (($# >= 2)) || die "$1 needs a value"
        sender_args+=("$1" "$2")
        shift 2
        ;;
    *) die "unknown argument $1 (see the comment at the top of this script)" ;;
    esac
done

# The peer's package; its server and client programs are barriers and barrierc.
PEER_PACKAGE=barrier
ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}" "${KORVEX_NATIVE_TEST_PACKAGES[@]}" xdotool openssl "$PEER_PACKAGE"

log "building"
cmake --preset linux >/dev/null
cmake --build --preset linux --target korvex-host korvex_key_stamp korvex_key_relay korvex_latency_sender >&2
bin=build/linux
# Another build of the host (an earlier commit, for a before-and-after) when
# KORVEX_HOST_PROGRAM names one.
host_program=${KORVEX_HOST_PROGRAM:-$bin/src/korvex-host}
stamper=$bin/bench/latency/korvex_key_stamp
relay=$bin/bench/latency/korvex_key_relay
sender=$bin/bench/latency/korvex_latency_sender

work=$(mktemp -d "${TMPDIR:-/tmp}/korvex-latency-XXXXXX")
pids=()
# Running, not only waiting to be reaped.
running() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    [[ ${stat##*) } != Z* ]]
}

# Last started first: the peer's programs hang instead of ending when their X
# server goes away under them, so they end before it; whatever is still
# there after 5 s is killed.
cleanup() {
    local i pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || continue
        wait_until 5 not running "$pid" || kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# An Xvfb on a free display; sets started_display to ":N". (Not run in a
# command substitution: its pid has to reach this shell's list.)
start_xvfb() {
    local file=$work/display-$1
    exec 3>"$file"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    pids+=($!)
    exec 3>&-
    wait_until 5 test -s "$file" || die "Xvfb did not start"
    started_display=":$(head -n1 "$file")"
}

# A TCP port nothing listens on, from the peer's usual range.
free_port() {
    local port
    for port in $(seq 24800 24999); do
        grep -q -i "$(printf ':%04X ' "$port")" /proc/net/tcp /proc/net/tcp6 2>/dev/null || { echo "$port"; return; }
    done
    die "no free port in 24800-24999"
}

start_xvfb target
target=$started_display
start_xvfb peer
peer_display=$started_display
log "target display $target, peer server display $peer_display"

# ---- korvex-host on the target display, with a pairing code open ----
mkdir -m 700 "$work/host"
# The host shows a pairing offer only to a terminal or in the owner-only
# file --pair-file names.
DISPLAY=$target "$host_program" --pair-file "$work/offer.txt" --data-dir "$work/host" </dev/null \
    >"$work/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
wait_until 20 grep -qs '^Pairing URI: ' "$work/offer.txt" || die "korvex-host did not start: $(cat "$work/host.log")"
host_uri=$(sed -n 's/^Pairing URI: //p' "$work/offer.txt" | head -n1)
host_port=$(sed -n 's/^Korvex host listening on port \([0-9]*\).*/\1/p' "$work/host.log" | head -n1)
[[ -n $host_port ]] || die "no port in korvex-host's output"

# ---- the peer: TLS both ways, each side trusting the other's certificate ----
# Each side's profile folder holds SSL/Barrier.pem (key and certificate) and
# SSL/Fingerprints/*.txt, one "v2:sha256:<hex>" a line: Local.txt its own,
# TrustedClients.txt (server) and TrustedServers.txt (client) the other's.
make_profile() {
    local dir=$work/peer-$1
    mkdir -p "$dir/SSL/Fingerprints"
    openssl req -x509 -nodes -days 2 -subj /CN=latency-bench -newkey rsa:2048 \
        -keyout "$dir/SSL/Barrier.pem" -out "$dir/SSL/Barrier.pem" >/dev/null 2>&1 || die "openssl failed"
    chmod 600 "$dir/SSL/Barrier.pem"
    printf 'v2:sha256:%s\n' "$(openssl x509 -in "$dir/SSL/Barrier.pem" -noout -fingerprint -sha256 |
        sed 's/^.*=//; s/://g' | tr 'A-F' 'a-f')" >"$dir/SSL/Fingerprints/Local.txt"
}
make_profile server
make_profile client
cp "$work/peer-client/SSL/Fingerprints/Local.txt" "$work/peer-server/SSL/Fingerprints/TrustedClients.txt"
cp "$work/peer-server/SSL/Fingerprints/Local.txt" "$work/peer-client/SSL/Fingerprints/TrustedServers.txt"
# The client screen lies to the right of the server's.
cat >"$work/peer.conf" <<'CONF'
section: screens
	server:
	client:
end
section: links
	server:
		right = client
	client:
		left = server
end
CONF
peer_port=$(free_port)
barriers -f --no-tray --no-restart --enable-crypto --name server --address "127.0.0.1:$peer_port" \
    --config "$work/peer.conf" --profile-dir "$work/peer-server" --display "$peer_display" \
    -d INFO --log "$work/peer-server.log" >/dev/null 2>&1 &
peer_server_pid=$!
pids+=("$peer_server_pid")
wait_until 10 grep -qs 'started server' "$work/peer-server.log" || die "the peer's server did not start"
barrierc -f --no-tray --no-restart --enable-crypto --name client --profile-dir "$work/peer-client" \
    --display "$target" -d INFO --log "$work/peer-client.log" "127.0.0.1:$peer_port" >/dev/null 2>&1 &
peer_client_pid=$!
pids+=("$peer_client_pid")
wait_until 15 grep -qs 'client "client" has connected' "$work/peer-server.log" ||
    die "the peer's client did not connect: $(tail -n 5 "$work/peer-client.log")"
grep -q 'Fingerprint matches trusted fingerprint' "$work/peer-server.log" ||
    die "the peer's server did not check the client's certificate"
grep -q 'Fingerprint matches trusted fingerprint' "$work/peer-client.log" ||
    die "the peer's client did not check the server's certificate"

# The pointer over the right edge: the server hands the client screen the
# pointer and from then on forwards every key to it.
DISPLAY=$peer_display xdotool mousemove 1023 384
sleep 0.2
DISPLAY=$peer_display xdotool mousemove_relative 10 0
wait_until 5 grep -qs 'switch from "server" to "client"' "$work/peer-server.log" ||
    die "the peer did not switch screens"
wait_until 5 grep -qs 'entering screen' "$work/peer-client.log" ||
    die "the peer's client did not enter its screen"
log "the peer forwards to the target (TLS: $(grep -m1 -o 'TLSv1[.0-9]*' "$work/peer-server.log" || echo '?'))"

# ---- the run ----
{
    cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
    echo "latency-bench $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs ($cpu_model), kernel $(uname -r)"
    echo "$("$host_program" --version 2>/dev/null | head -n1);" \
        "peer: $PEER_PACKAGE $(dpkg-query -W -f '${Version}' "$PEER_PACKAGE")"
    echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    "$sender" --target "$target" --stamper "$stamper" --relay "$relay" --host-uri "$host_uri" --host-port "$host_port" \
        --host-pid "$host_pid" --peer-display "$peer_display" --peer-pids "$peer_server_pid,$peer_client_pid" \
        "${sender_args[@]}"
} | tee "${KORVEX_BENCH_OUT:-/dev/null}"

# Keys were forwarded the whole time: still one switch, the client still connected.
[[ $(grep -c 'switch from' "$work/peer-server.log") == 1 ]] || log "note: the peer switched screens during the run"
kill -0 "$peer_client_pid" 2>/dev/null || log "note: the peer's client ended during the run"
