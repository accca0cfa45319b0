#!/usr/bin/env python3
"""HTTPS load for listener 1: WORKERS processes, each posting BODY over a new TLS connection
per request (Connection: close) for SECONDS. With "reuse" every connection offers the session
of the previous one (TLS 1.3 tickets arrive with the answer, so they are read to the end);
with "new" every connection makes a full handshake; "plain" is the same load over plain HTTP,
the cost of a connection without TLS under this client.
Usage: tls_client.py PORT BODY SECONDS new|reuse|plain [WORKERS]
Prints: requests resumed failed elapsed_seconds"""
import multiprocessing
import socket
import ssl
import sys
import time


def worker(port, body, seconds, mode, out):
    reuse = mode == "reuse"
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    request = (f"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               f"Content-Type: application/x-www-form-urlencoded\r\n"
               f"Content-Length: {len(body)}\r\n\r\n{body}").encode()
    session = None
    done = resumed = failed = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port)) as raw:
                raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                with (raw if mode == "plain" else
                      ctx.wrap_socket(raw, session=session if reuse else None)) as tls:
                    tls.sendall(request)
                    answer = b""
                    while chunk := tls.recv(65536):
                        answer += chunk
                    if not answer.startswith(b"HTTP/1.1 200"):
                        failed += 1
                        continue
                    done += 1
                    resumed += mode != "plain" and tls.session_reused
                    if reuse:
                        session = tls.session
        except (OSError, ssl.SSLError):
            failed += 1
    out.put((done, resumed, failed))


def main():
    port, body, seconds, mode = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), sys.argv[4]
    workers = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    out = multiprocessing.Queue()
    start = time.monotonic()
    procs = [multiprocessing.Process(target=worker, args=(port, body, seconds, mode, out))
             for _ in range(workers)]
    for p in procs:
        p.start()
    totals = [0, 0, 0]
    for _ in procs:
        for i, v in enumerate(out.get()):
            totals[i] += v
    for p in procs:
        p.join()
    print(*totals, f"{time.monotonic() - start:.2f}")


if __name__ == "__main__":
    main()
