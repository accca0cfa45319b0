#!/usr/bin/env bash
# Slow clients against listener 1 and against the comparison peer, in one run on one private
# PostgreSQL cluster, loopback only: N clients (default 1000) each send one byte of a request
# every 5 s for SECONDS (default 60), while one ordinary client asks for id=2 (the peer: its
# id=2) every 50 ms. Prints per target the ordinary requests answered, failed, p50, p99 and
# the slowest, and the server's threads and open descriptors before, during and 5 s after.
# Usage: bench/slow_clients.sh [seconds] [clients]
# The peer comes from ../shared/bench-peer (or $VELTRA_BENCH_PEER), outside this repository;
# it needs npm and node (apt install nodejs npm), and its packages are installed once into
# build/bench-peer.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
clients="${2:-1000}"
source bench/common.sh
bench_setup bench 10 peer
# The attacking clients and the measuring one share this shell's descriptor limit.
ulimit -n "$(ulimit -Hn)"
start_daemon
start_peer
body_2="$(coded 'id=2')"

echo "machine: $(nproc) cores; $(date -u +%Y-%m-%d); $clients slow clients for $secs s"
echo "target answered failed p50_ms p99_ms max_ms threads_before/during/after fds_before/during/after"
for target in "service $((base + 1)) $daemon $body_2" "peer $((base + 9)) $peer id=2"; do
  set -- $target
  python3 - "$1" "$2" "$3" "$4" "$secs" "$clients" <<'PY'
import asyncio, os, socket, statistics, sys, threading, time

name, port, pid, body, secs, clients = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5]), int(sys.argv[6])

def counts():
    threads = next(l.split()[1] for l in open(f"/proc/{pid}/status") if l.startswith("Threads:"))
    return int(threads), len(os.listdir(f"/proc/{pid}/fd"))

request = (f"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           f"Connection: close\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode()

def one_request():
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk

def ordinary(stop, latencies, failures):
    while not stop.is_set():
        start = time.monotonic()
        try:
            data = one_request()
            if data.startswith(b"HTTP/1.1 200"):
                latencies.append((time.monotonic() - start) * 1000)
            else:
                failures.append(data[:40])
        except OSError as e:
            failures.append(str(e))
        time.sleep(0.05)

async def trickler(stop):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        return 0
    slow = b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n" + b"x" * 100000
    at = 0
    try:
        while not stop.is_set() and at < len(slow):
            writer.write(slow[at:at + 1])
            at += 1
            await writer.drain()
            try:
                await asyncio.wait_for(stop.wait(), 5)
            except asyncio.TimeoutError:
                pass
    except OSError:
        pass
    writer.close()
    return 1

async def attack(during):
    stop = asyncio.Event()
    tasks = [asyncio.create_task(trickler(stop)) for _ in range(clients)]
    await asyncio.sleep(secs / 2)
    during.append(counts())
    await asyncio.sleep(secs / 2)
    stop.set()
    return sum(await asyncio.gather(*tasks))

one_request()  # the idle state of a server that has answered once
time.sleep(1)
before = counts()
stop, latencies, failures, during = threading.Event(), [], [], []
measurer = threading.Thread(target=ordinary, args=(stop, latencies, failures))
time.sleep(0.5)
measurer.start()
connected = asyncio.run(attack(during))
stop.set()
measurer.join()
time.sleep(5)
after = counts()
q = statistics.quantiles(latencies, n=100) if len(latencies) > 1 else [0] * 99
print(f"{name} {len(latencies)} {len(failures)} {q[49]:.1f} {q[98]:.1f} {max(latencies or [0]):.1f} "
      f"{before[0]}/{during[0][0]}/{after[0]} {before[1]}/{during[0][1]}/{after[1]}"
      f"  ({connected} slow clients connected)")
PY
done
