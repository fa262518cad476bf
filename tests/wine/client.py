#!/usr/bin/env python3
"""A small Linux-side client for the remote-control protocol, for the Wine scenarios.

  client.py free-port                  print a free TCP port on 127.0.0.1
  client.py has-ipv6                   exit 0 when this host can use ::1
  client.py listening PORT             exit 0 when something accepts on 127.0.0.1:PORT
  client.py wait-listening PORT SECS   wait until it does; exit 1 after SECS
  client.py raw PORT LINE...           connect, send each LINE (\\n-terminated, one at a
                                       time) and print the raw bytes received (repr), after
                                       the greeting and after each line
  client.py wait-levels PORT SECS L0..L9  ask the state until the ten levels are these;
                                       print the ms it took (or the last levels; exit 1)
  client.py lines PORT LINE...         connect, send each LINE, print every received line
                                       (CR LF stripped); "<EOF>" when the server closes
  client.py hold PORT N SECS           open N connections, read their greetings, print
                                       "ready", then wait up to SECS for end of stream on all;
                                       print "eof K" with K the number that saw it
  client.py close-during PORT N SECS LINE
                                       open N connections in batches of ten (the listen
                                       backlog is small), each batch's greetings read before
                                       the next; print "ready"; the first one sends LINE and
                                       prints "sent"; then wait up to SECS for end of stream
                                       on all. Only the sender may have received anything
                                       past its greeting, and then one whole state reply.
                                       Prints "eof K/N", what the sender got ("reply none" or
                                       "reply state L1 ... L10") and any fault
  client.py block PORT SECS            listen on PORT (IPv4 any address) for SECS seconds
  client.py storm PORT N M SEED        N connections at once, each sending M random
                                       "3 BAND LEVEL" lines (never 30 Hz) one after the other;
                                       each reply must show its band at its level; prints
                                       "storm ok" or what went wrong
  client.py ws-next PORT SECS          open the web remote's live state (a WebSocket on
                                       /api/events), read the state it sends first, print
                                       "ready", then print the levels of the next state
                                       message and the milliseconds it took ("none" after SECS)
"""
import base64
import json
import os
import random
import socket
import sys
import threading
import time

REPLY_WAIT = 30.0      # a drive clicks up to 10 times per band; generous under Wine
IGNORED_WAIT = 0.5     # how long to wait to be sure an ignored code got no reply


# ORV_CLIENT_HOST=::1 talks to the IPv6 endpoint instead.
HOST = os.environ.get("ORV_CLIENT_HOST", "127.0.0.1")


def connect(port, timeout=5.0):
    s = socket.create_connection((HOST, port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


class LineReader:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.eof = False

    def read_line(self, timeout):
        """One line with its terminator, b"" at end of stream, None on time-out."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buf:
            if self.eof:
                rest, self.buf = self.buf, b""
                return rest
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.eof = True
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\n")
        return line + b"\n"

    def read_reply(self, timeout):
        """Lines up to and including "." (a state or error reply); [] when none came."""
        lines = []
        while True:
            line = self.read_line(timeout if not lines else REPLY_WAIT)
            if line is None or line == b"":
                if line == b"":
                    lines.append(b"<EOF>")
                return lines
            lines.append(line)
            if line == b".\r\n":
                return lines


def expects_reply(line):
    code = line.split(" ", 1)[0]
    try:
        value = int(code, 0) if code.lower().startswith("0x") else int(code)
    except ValueError:
        return True  # not a number: the error reply comes
    return 1 <= value <= 5


def cmd_lines(port, lines, raw):
    s = connect(port)
    reader = LineReader(s)
    greeting = reader.read_line(10.0)
    out = [greeting or b"<NONE>"]
    for line in lines:
        s.sendall(line.encode("latin-1") + b"\n")
        wait = REPLY_WAIT if expects_reply(line) else IGNORED_WAIT
        out.extend(reader.read_reply(wait))
    # After an error reply the server closes: show that end of stream (or its absence).
    if b"500-Unknown internal Festrik Error\r\n" in out and out[-1] != b"<EOF>":
        tail = reader.read_line(REPLY_WAIT)
        if tail is not None:
            out.append(tail if tail else b"<EOF>")
    s.close()
    for item in out:
        if raw:
            print(repr(item))
        else:
            print(item.decode("latin-1").rstrip("\r\n") if item != b"<EOF>" else "<EOF>")


def cmd_hold(port, count, secs):
    socks = [connect(port) for _ in range(count)]
    readers = [LineReader(s) for s in socks]
    for r in readers:
        if r.read_line(10.0) != b"200 Welcome\r\n":
            print("no greeting")
            sys.exit(1)
    print("ready", flush=True)
    deadline = time.monotonic() + secs
    seen = 0
    for r in readers:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            line = r.read_line(left)
            if line == b"":
                seen += 1
                break
            if line is None:
                break
    print("eof %d" % seen, flush=True)
    sys.exit(0 if seen == count else 1)


BATCH = 10


def read_to_eof(sock, deadline):
    """Everything received until end of stream; (bytes, True), or (bytes, False) at the
    deadline."""
    data = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return data, False
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return data, False
        except ConnectionResetError:
            return data, True
        if not chunk:
            return data, True
        data += chunk


def state_levels(data):
    """The ten levels of one whole state reply that is all of DATA, else None."""
    lines = data.split(b"\r\n")
    if len(lines) != 13 or lines[0] != b"1" or lines[11] != b"." or lines[12] != b"":
        return None
    try:
        return [int(x) for x in lines[1:11]]
    except ValueError:
        return None


def cmd_close_during(port, count, secs, line):
    socks = []
    for start in range(0, count, BATCH):
        batch = [connect(port, 10.0) for _ in range(min(BATCH, count - start))]
        for s in batch:
            # The greeting is read byte-wise up to its end, so that nothing after it is
            # taken from the stream here.
            got = b""
            s.settimeout(10.0)
            while not got.endswith(b"\n"):
                chunk = s.recv(1)
                if not chunk:
                    break
                got += chunk
            if got != b"200 Welcome\r\n":
                print("no greeting on connection %d: %r" % (len(socks) + 1, got))
                return 1
            socks.append(s)
    print("ready", flush=True)
    socks[0].sendall(line.encode("latin-1") + b"\n")
    print("sent", flush=True)
    deadline = time.monotonic() + secs
    faults = []
    seen = 0
    sender_data = b""
    for i, s in enumerate(socks):
        data, eof = read_to_eof(s, deadline)
        s.close()
        seen += eof
        if i == 0:
            sender_data = data
        elif data:
            faults.append("connection %d got %r" % (i + 1, data[:80]))
    print("eof %d/%d" % (seen, count))
    if not sender_data:
        print("reply none")
    else:
        levels = state_levels(sender_data)
        if levels is None:
            faults.append("the sender got more or less than one state reply: %r" % sender_data)
        else:
            print("reply state " + " ".join(str(v) for v in levels))
    for f in faults:
        print("fault: " + f)
    return 0 if seen == count and not faults else 1


BANDS = [30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000]


def storm_worker(port, count, rng, errors):
    try:
        s = connect(port, 30.0)
        reader = LineReader(s)
        if reader.read_line(30.0) != b"200 Welcome\r\n":
            errors.append("no greeting")
            return
        for _ in range(count):
            index = rng.randrange(1, 10)
            level = rng.randrange(-5, 6)
            s.sendall(b"3 %d %d\n" % (BANDS[index], level))
            reply = reader.read_reply(REPLY_WAIT * 4)
            if len(reply) != 12 or reply[0] != b"1\r\n" or reply[-1] != b".\r\n":
                errors.append("bad reply to 3 %d %d: %r" % (BANDS[index], level, reply))
                return
            got = int(reply[1 + index])
            if got != level:
                # Another command ran between this one's drive and its reply.
                errors.append("3 %d %d answered with level %d" % (BANDS[index], level, got))
        s.close()
    except OSError as exc:
        errors.append("socket: %s" % exc)


def cmd_storm(port, clients, count, seed):
    errors = []
    threads = [threading.Thread(target=storm_worker,
                                args=(port, count, random.Random(seed * 1000 + i), errors))
               for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for e in errors:
        print(e)
    print("storm ok" if not errors else "storm failed")
    return 0 if not errors else 1


def ws_messages(sock):
    """Text messages of a WebSocket whose handshake is done (server frames are unmasked)."""
    buf = b""

    def take(n):
        nonlocal buf
        while len(buf) < n:
            chunk = sock.recv(65536)
            if not chunk:
                raise EOFError
            buf += chunk
        out, buf = buf[:n], buf[n:]
        return out

    while True:
        head = take(2)
        length = head[1] & 0x7F
        if length == 126:
            length = int.from_bytes(take(2), "big")
        elif length == 127:
            length = int.from_bytes(take(8), "big")
        payload = take(length)
        if head[0] & 0x0F == 1:
            yield payload.decode()


def cmd_ws_next(port, secs):
    sock = connect(port, secs)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            print("no upgrade")
            return 1
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        print("no upgrade: " + head.decode(errors="replace").splitlines()[0])
        return 1
    messages = ws_messages(sock)
    next(messages)
    print("ready", flush=True)
    t0 = time.monotonic()
    try:
        for text in messages:
            message = json.loads(text)
            if message.get("type") == "state":
                levels = " ".join(str(b["level"]) for b in message["bands"])
                print(f"{levels} after {int((time.monotonic() - t0) * 1000)} ms")
                return 0
    except (socket.timeout, EOFError):
        pass
    print("none")
    return 1


def cmd_wait_levels(port, secs, want):
    """Asks the state over one connection until the levels are WANT: prints the ms it took,
    or the last levels seen when SECS pass first."""
    start = time.monotonic()
    s = connect(port)
    reader = LineReader(s)
    reader.read_line(10.0)
    last = None
    while True:
        s.sendall(b"1\n")
        lines = reader.read_reply(REPLY_WAIT)
        last = state_levels(b"".join(lines))
        if last == want:
            print(int((time.monotonic() - start) * 1000))
            return 0
        if time.monotonic() - start > secs:
            print(" ".join(str(x) for x in last) if last else "none")
            return 1
        time.sleep(0.05)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cmd = argv[1]
    if cmd == "free-port":
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        print(s.getsockname()[1])
        s.close()
        return 0
    if cmd == "has-ipv6":
        try:
            with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s6:
                s6.bind(("::1", 0))
            return 0
        except OSError:
            return 1
    if cmd == "listening":
        try:
            connect(int(argv[2]), 2.0).close()
            return 0
        except OSError:
            return 1
    if cmd == "wait-listening":
        deadline = time.monotonic() + float(argv[3])
        while time.monotonic() < deadline:
            try:
                connect(int(argv[2]), 2.0).close()
                return 0
            except OSError:
                time.sleep(0.2)
        return 1
    if cmd in ("raw", "lines"):
        cmd_lines(int(argv[2]), argv[3:], cmd == "raw")
        return 0
    if cmd == "hold":
        cmd_hold(int(argv[2]), int(argv[3]), float(argv[4]))
        return 0
    if cmd == "storm":
        return cmd_storm(int(argv[2]), int(argv[3]), int(argv[4]), int(argv[5]))
    if cmd == "close-during":
        return cmd_close_during(int(argv[2]), int(argv[3]), float(argv[4]), argv[5])
    if cmd == "ws-next":
        return cmd_ws_next(int(argv[2]), float(argv[3]))
    if cmd == "wait-levels":
        return cmd_wait_levels(int(argv[2]), float(argv[3]), [int(x) for x in argv[4:]])
    if cmd == "block":
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("0.0.0.0", int(argv[2])))
        s.listen(5)
        print("blocking", flush=True)
        time.sleep(float(argv[3]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
