#!/usr/bin/env python3
"""Two figures of the Linux host as a service, on loopback, each against a fresh host:

  host_service.py restart HOST_BINARY [ROUNDS]
      Host up, a client served, SIGTERM while it is connected, the client closes after the
      end of stream, then the host is started again at once; a start that cannot bind is
      stopped and tried again every 0.5 s. Prints the time until a restart listens.
  host_service.py burst HOST_BINARY CLIENTS [SECONDS]
      CLIENTS non-blocking connects at once, then for SECONDS (default 10) counts those
      greeted, those closed, and those left silent (connected on their side, never served).
"""
import os, resource, select, signal, socket, subprocess, sys, tempfile, time


def settings(port):
    d = tempfile.mkdtemp(prefix="orvatone-service-")
    os.mkdir(os.path.join(d, "OrvatoneServer"))
    with open(os.path.join(d, "OrvatoneServer", "OrvatoneServer.ini"), "w") as f:
        f.write(f"[Setup]\nPort={port}\n")
    return d


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(binary, appdata):
    """(process, listening): waits for "Listening", an error, or the end of the process."""
    path = os.path.join(appdata, "stderr")
    with open(path, "wb") as err:
        p = subprocess.Popen([binary], env=dict(os.environ, APPDATA=appdata), stderr=err,
                             stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        text = open(path, "rb").read()
        if b"Listening on port" in text:
            return p, True
        if b"Error" in text or p.poll() is not None:
            return p, False
        time.sleep(0.005)
    return p, False


def restart(binary, rounds=3):
    for r in range(rounds):
        port = free_port()
        d = settings(port)
        host, ok = start(binary, d)
        assert ok, "the first start did not listen"
        c = socket.create_connection(("127.0.0.1", port))
        c.recv(100)
        c.sendall(b"1\n")
        time.sleep(0.1)
        c.recv(1000)
        host.send_signal(signal.SIGTERM)
        host.wait()
        while c.recv(1000):
            pass
        c.close()
        t0 = time.monotonic()
        tries = 0
        while time.monotonic() - t0 < 120:
            tries += 1
            host, ok = start(binary, d)
            if ok:
                break
            host.kill()
            host.wait()
            time.sleep(0.5)
        print(f"round {r + 1}: restart listening after {time.monotonic() - t0:.2f} s, {tries} start(s)", flush=True)
        host.send_signal(signal.SIGTERM)
        host.wait()


def burst(binary, n, wait=10.0):
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    port = free_port()
    host, ok = start(binary, settings(port))
    assert ok, "the host did not listen"
    poll, clients = select.poll(), {}
    for _ in range(n):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        poll.register(c, select.POLLIN)
        clients[c.fileno()] = [c, b""]
    greeted = closed = 0
    t0 = time.monotonic()
    while clients and time.monotonic() - t0 < wait:
        for fd, _ in poll.poll(100):
            c, got = clients[fd]
            try:
                data = c.recv(64)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if data:
                clients[fd][1] = got = got + data
                if len(got) < len(b"200 Welcome\r\n"):
                    continue
                greeted += 1
            else:
                closed += 1
            poll.unregister(fd)
            del clients[fd]
            c.close()
    print(f"{n} at once, after {wait:.0f} s: greeted {greeted}, closed {closed}, silent {len(clients)}")
    host.terminate()
    host.wait()


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "restart":
        restart(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 3)
    elif len(sys.argv) >= 4 and sys.argv[1] == "burst":
        burst(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]) if len(sys.argv) > 4 else 10.0)
    else:
        sys.exit(__doc__)
