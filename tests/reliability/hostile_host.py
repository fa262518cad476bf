#!/usr/bin/env python3
"""Hostile clients, shutdown and soak against the real Linux host binary.

  hostile_host.py hostile HOST_BINARY [--dribble-interval S]
  hostile_host.py shutdown HOST_BINARY [--rounds N]
  hostile_host.py floods UNSANITIZED_HOST_BINARY
  hostile_host.py soak HOST_BINARY [--minutes M]
  hostile_host.py web HOST_BINARY [--seconds S]

Every run starts its own host on a free loopback port with its own settings folder, and
talks to it on 127.0.0.1 only. The host's peak memory, descriptors and threads are read
from /proc before and after; a sanitizer report on the host's stderr fails the run.
"""
import argparse
import asyncio
import multiprocessing
import os
import random
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

ERROR_REPLY = b"500-Unknown internal Festrik Error\r\n.\r\n"
GREETING = b"200 Welcome\r\n"
SANITIZER = re.compile(rb"ERROR: (Address|Leak|Thread)Sanitizer|runtime error:|WARNING: ThreadSanitizer")


def log(*args):
    print(*args, flush=True)


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Host:
    """One host process on a free port, with a settings folder of its own."""
    started = []

    def __init__(self, binary, sim=None, web=False):
        self.dir = tempfile.TemporaryDirectory(prefix="orvatone-host-")
        folder = os.path.join(self.dir.name, "OrvatoneServer")
        os.mkdir(folder)
        self.web_port = free_port() if web else 0
        with open(os.path.join(folder, "OrvatoneServer.ini"), "w") as f:
            # WebPort=0 turns the web remote off: it is not served unless asked for.
            f.write(f"[Setup]\nPort=0\nWebPort={self.web_port}\n")
        env = dict(os.environ, APPDATA=self.dir.name)
        env.setdefault("ASAN_OPTIONS", "quarantine_size_mb=16:detect_leaks=1")
        if sim:
            env["ORVATONE_SIM"] = sim
        self.stderr_path = os.path.join(self.dir.name, "stderr")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)
        Host.started.append(self)
        self.port = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.port is None:
            m = re.search(rb"Listening on port (\d+)", open(self.stderr_path, "rb").read())
            if m:
                self.port = int(m.group(1))
            elif self.proc.poll() is not None:
                break
            else:
                time.sleep(0.02)
        if self.port is None:
            raise RuntimeError("host did not start: " + self.errors_text())

    def errors_text(self):
        return open(self.stderr_path, "rb").read().decode(errors="replace")

    def status(self):
        """RSS and peak RSS in KiB, threads, open descriptors."""
        fields = {}
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        fds = len(os.listdir(f"/proc/{self.proc.pid}/fd"))
        return {"rss": int(fields["VmRSS"].split()[0]), "hwm": int(fields["VmHWM"].split()[0]),
                "threads": int(fields["Threads"]), "fds": fds}

    # The host opens a descriptor or two for a moment now and then (the address list read from
    # /proc, a wake-up pipe), and on a loaded machine one look has also caught it a descriptor
    # short (13 where it holds 14 before and after), so the start is the middle of a few looks.
    def quiet_status(self, looks=5):
        """The status with the median number of descriptors of a few looks 50 ms apart."""
        seen = [self.status()]
        for _ in range(looks - 1):
            time.sleep(0.05)
            seen.append(self.status())
        return sorted(seen, key=lambda status: status["fds"])[len(seen) // 2]

    def settle(self, fds, seconds):
        """The first status with no more than fds descriptors, or the last one seen when the
        host still holds more after the given seconds."""
        deadline = time.monotonic() + seconds
        status = self.status()
        while status["fds"] > fds and time.monotonic() < deadline:
            time.sleep(0.1)
            status = self.status()
        return status

    def fd_kinds(self):
        """What the open descriptors are (sockets, pipes, event fds, files), counted: printed when a
        descriptor check fails, so the report says which kind stayed open."""
        kinds = {}
        fd_dir = f"/proc/{self.proc.pid}/fd"
        for name in os.listdir(fd_dir):
            try:
                target = os.readlink(f"{fd_dir}/{name}")
            except OSError:
                continue
            kind = target.split("[")[0].rstrip(":") if target.startswith(("socket:", "pipe:")) else target
            kinds[kind] = kinds.get(kind, 0) + 1
        return ", ".join(f"{k} x{n}" for k, n in sorted(kinds.items()))

    def stop(self, timeout=10):
        """SIGTERM; returns (seconds to exit, exit code)."""
        start = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        took = time.monotonic() - start
        self.stderr.close()
        return took, code

    def sanitizer_report(self):
        text = open(self.stderr_path, "rb").read()
        m = SANITIZER.search(text)
        return text[m.start():m.start() + 2000].decode(errors="replace") if m else None


def parse_state(data):
    lines = data.split(b"\r\n")
    if len(lines) != 13 or lines[12] != b"" or lines[0] != b"1" or lines[11] != b".":
        return None
    try:
        levels = [int(x) for x in lines[1:11]]
    except ValueError:
        return None
    if any(str(v).encode() != raw or not -5 <= v <= 5 for v, raw in zip(levels, lines[1:11])):
        return None
    return levels


# ---- the well-behaved client: its own process, so the hostile ones cannot slow it ----

def probe_main(port, stop, results, period):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = b""

    def read_until(count):
        nonlocal buf
        while buf.count(b"\r\n") < count:
            chunk = s.recv(65536)
            if not chunk:
                raise ConnectionError("host closed the probe's connection")
            buf += chunk
        cut = 0
        for _ in range(count):
            cut = buf.index(b"\r\n", cut) + 2
        out, buf = buf[:cut], buf[cut:]
        return out

    samples, bad = [], 0
    try:
        read_until(1)
        while not stop.is_set():
            t0 = time.perf_counter()
            s.sendall(b"1\n")
            reply = read_until(12)
            samples.append((time.perf_counter() - t0) * 1000)
            if parse_state(reply) is None:
                bad += 1
            time.sleep(period)
        results.put((samples, bad, None))
    except Exception as e:  # reported to the parent, which fails the run
        results.put((samples, bad, repr(e)))


class Probe:
    def __init__(self, port, period=0.005):
        ctx = multiprocessing.get_context("fork")
        self.stop_event = ctx.Event()
        self.results = ctx.Queue()
        self.proc = ctx.Process(target=probe_main, args=(port, self.stop_event, self.results, period), daemon=True)
        self.proc.start()

    def finish(self):
        self.stop_event.set()
        samples, bad, error = self.results.get(timeout=60)
        self.proc.join(10)
        samples.sort()
        p = lambda q: samples[min(len(samples) - 1, int(q * len(samples)))] if samples else float("nan")
        return {"count": len(samples), "p50": p(0.50), "p99": p(0.99), "max": samples[-1] if samples else float("nan"),
                "bad": bad, "error": error}


# ---- hostile clients ----

async def open_conn(port):
    return await asyncio.open_connection("127.0.0.1", port, limit=1 << 20)


async def read_to_end(reader, limit=1 << 20, timeout=30):
    data = b""
    try:
        while len(data) < limit:
            chunk = await asyncio.wait_for(reader.read(65536), timeout)
            if not chunk:
                return data, "eof"
            data += chunk
        return data, "limit"
    except (ConnectionResetError, BrokenPipeError):
        return data, "reset"
    except asyncio.TimeoutError:
        return data, "timeout"


async def giant_line(port, total=1 << 30):
    """1 GiB without a LF: error reply after 16384 bytes, then the host closes."""
    reader, writer = await open_conn(port)
    assert await reader.readexactly(len(GREETING)) == GREETING
    reading = asyncio.create_task(read_to_end(reader))
    chunk = b"A" * (1 << 20)
    sent = 0
    try:
        while sent < total:
            writer.write(chunk)
            await writer.drain()
            sent += len(chunk)
    except (ConnectionResetError, BrokenPipeError):
        pass
    data, how = await reading
    writer.close()
    ok = data == ERROR_REPLY and how in ("eof", "reset")
    return ok, f"sent {sent / 2**20:.0f} MiB before the close, got {data[:60]!r} then {how}"


async def random_bytes_client(port, rng):
    try:
        reader, writer = await open_conn(port)
    except OSError as e:
        return False, f"connect: {e}"
    payload = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 40000)))
    try:
        writer.write(payload)
        await writer.drain()
        writer.write_eof()
    except (ConnectionResetError, BrokenPipeError):
        pass
    data, how = await read_to_end(reader)
    writer.close()
    # Greeting, any state replies for lines that happened to be commands, and at most one
    # error reply at the very end; never a hang.
    if not data.startswith(GREETING) or how == "timeout":
        return False, f"{how}: {data[:80]!r}"
    rest = data[len(GREETING):]
    if rest.endswith(ERROR_REPLY):
        rest = rest[:-len(ERROR_REPLY)]
    while rest:
        if parse_state(rest[:rest.find(b".\r\n") + 3] if b".\r\n" in rest else rest) is None:
            return False, f"unexpected bytes {rest[:80]!r}"
        rest = rest[rest.find(b".\r\n") + 3:]
    return True, ""


async def open_greeted(port, count, batch=10):
    """`count` greeted connections, opened in batches, so that the figures measure the host
    and not the client's SYN retries."""
    conns = []
    for start in range(0, count, batch):
        opened = await asyncio.gather(*[asyncio.wait_for(open_conn(port), 30) for _ in range(min(batch, count - start))])
        for reader, writer in opened:
            if await asyncio.wait_for(reader.readexactly(len(GREETING)), 30) != GREETING:
                raise RuntimeError("no greeting")
            conns.append((reader, writer))
    return conns


async def slow_client(reader, writer, interval, line):
    for i in range(len(line)):
        writer.write(line[i:i + 1])
        await writer.drain()
        await asyncio.sleep(interval)
    reply = await asyncio.wait_for(reader.readuntil(b".\r\n"), 60)
    writer.close()
    return parse_state(reply) is not None


async def flood(port, count):
    """Connections past the limit: those the host cannot serve are closed, the rest greeted."""
    conns = []
    refused = 0
    for start in range(0, count, 10):  # in batches (see open_greeted)
        batch = await asyncio.gather(*[asyncio.wait_for(open_conn(port), 60) for _ in range(start, min(count, start + 10))],
                                     return_exceptions=True)
        for item in batch:
            if isinstance(item, Exception):
                refused += 1
            else:
                conns.append(item)
    greeted = closed = 0

    async def first_bytes(reader):
        try:
            return await asyncio.wait_for(reader.read(len(GREETING)), 20)
        except (ConnectionResetError, asyncio.TimeoutError):
            return b""
    firsts = await asyncio.gather(*[first_bytes(r) for r, _ in conns])
    for data in firsts:
        if data == GREETING:
            greeted += 1
        else:
            closed += 1
    for _, w in conns:
        w.close()
    return greeted, closed, refused


def reset_mid_reply(port, count):
    """Send commands, then reset the connection while the replies are on their way."""
    linger = struct.pack("ii", 1, 0)
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
        s.sendall(b"1\n2\n" if i % 3 == 0 else b"1\n1\n1\n" if i % 3 == 1 else b"3 1000 2\n")
        if i % 2:
            s.recv(5)  # part of the greeting, then the reset in the middle of what follows
        s.close()


def run_all(coroutines):
    async def together():
        return await asyncio.gather(*coroutines)
    return asyncio.run(together())


def check(results, name, ok, detail=""):
    results.append((name, ok, detail))
    log(f"  {'ok  ' if ok else 'FAIL'} {name}{': ' + detail if detail else ''}")


def run_hostile(args):
    raise_fd_limit()
    host = Host(args.binary)
    results = []
    base = host.quiet_status()
    base_kinds = host.fd_kinds()
    log(f"host pid {host.proc.pid} port {host.port}: rss {base['rss']} KiB, fds {base['fds']}, threads {base['threads']}")
    probe = Probe(host.port)
    time.sleep(0.3)
    # Warm-up: every allocator pool the host needs for ordinary work.
    run_all([random_bytes_client(host.port, random.Random(i)) for i in range(20)])
    warm = host.status()
    peak = dict(warm)

    def sample():
        st = host.status()
        for k in st:
            peak[k] = max(peak[k], st[k])
        return st

    ok, detail = asyncio.run(giant_line(host.port))
    st = sample()
    check(results, "1 GiB without a LF", ok and st["rss"] < warm["rss"] + 64 * 1024,
          f"{detail}; host rss {st['rss']} KiB (warm {warm['rss']})")

    rng = random.Random(20261216)
    outcomes = run_all([random_bytes_client(host.port, random.Random(rng.random())) for _ in range(100)])
    bad = [d for ok, d in outcomes if not ok]
    sample()
    check(results, "random bytes from 100 clients", not bad, bad[0] if bad else "")

    line = b"1 " + b"x" * 6 + b"\n"
    started = time.monotonic()
    async def slow_all():
        conns = await open_greeted(host.port, 500)
        return await asyncio.gather(*[slow_client(r, w, args.dribble_interval, line) for r, w in conns],
                                    return_exceptions=True)
    outcomes = asyncio.run(slow_all())
    good = sum(1 for o in outcomes if o is True)
    sample()
    check(results, f"500 slow clients, a byte every {args.dribble_interval}s", good == 500,
          f"{good}/500 answered in {time.monotonic() - started:.1f}s")

    flood_count = 4096 + 300
    greeted, closed, refused = asyncio.run(flood(host.port, flood_count))
    st = sample()
    # The probe holds one of the 4096 places.
    check(results, f"flood of {flood_count} connections", greeted == 4095 and closed + refused == flood_count - 4095,
          f"greeted {greeted}, closed at once {closed}, refused {refused}; host fds {st['fds']}")

    reset_mid_reply(host.port, 300)
    sample()
    check(results, "300 resets in the middle of replies", host.proc.poll() is None)

    stats = probe.finish()
    # A functional check on starvation, not a speed goal: the figure is printed against its
    # 20 ms aim, and only gross starvation fails.
    check(results, "well-behaved client throughout (aim: p99 < 20 ms)",
          stats["error"] is None and stats["bad"] == 0 and stats["p99"] < 200.0,
          f"{stats['count']} queries, p50 {stats['p50']:.2f} ms, p99 {stats['p99']:.2f} ms, max {stats['max']:.2f} ms"
          + (f", {stats['error']}" if stats["error"] else ""))

    # Once the clients are gone the host holds what it held before them.
    end = host.settle(base["fds"], 10)
    check(results, "descriptors back to the start", end["fds"] <= base["fds"], f"{base['fds']} -> {end['fds']} (peak {peak['fds']})"
          + ("" if end["fds"] <= base["fds"] else f"; at the start: {base_kinds}; now: {host.fd_kinds()}"))
    check(results, "threads back to the start", end["threads"] <= base["threads"], f"{base['threads']} -> {end['threads']}")
    log(f"  memory: start {base['rss']} KiB, after warm-up {warm['rss']} KiB, peak {end['hwm']} KiB, end {end['rss']} KiB")
    took, code = host.stop()
    report = host.sanitizer_report()
    check(results, "clean exit on SIGTERM", code == 0 and took < 2.0 and report is None,
          f"exit {code} after {took:.2f}s" + (f"\n{report}" if report else ""))
    return results


async def shutdown_round(binary):
    host = Host(binary, sim="gains=20,-20,20,-20,20,-20,20,-20,20,-20")
    clients = await open_greeted(host.port, 100)
    clients[0][1].write(b"2\n")  # a reset: about ten clicks a band, 5 ms pauses, in progress
    await clients[0][1].drain()
    await asyncio.sleep(0.1)
    loop = asyncio.get_running_loop()
    took, code = await loop.run_in_executor(None, host.stop)
    problems = []
    rests = await asyncio.gather(*[read_to_end(r, timeout=5) for r, _ in clients])
    for i, (data, how) in enumerate(rests):
        if how != "eof":
            problems.append(f"client {i}: {how}")
        elif data and not (i == 0 and parse_state(data) is not None):
            problems.append(f"client {i}: extra bytes {data[:60]!r}")
    for _, w in clients:
        w.close()
    report = host.sanitizer_report()
    return took, code, problems, report


def run_shutdown(args):
    results = []
    worst = 0.0
    for n in range(args.rounds):
        took, code, problems, report = asyncio.run(shutdown_round(args.binary))
        worst = max(worst, took)
        if code != 0 or took >= 2.0 or problems or report:
            check(results, f"shutdown round {n + 1}", False,
                  f"exit {code} after {took:.2f}s; {problems[:3]}" + (f"\n{report}" if report else ""))
            return results
    check(results, f"{args.rounds} shutdowns with 100 clients and a reset in progress", True,
          f"slowest exit {worst:.2f}s, every client saw a clean end of stream")
    return results


def unsanitized(binary):
    """None when `binary` is a host built without sanitizers, else why it cannot be used."""
    if not binary or not os.path.isfile(binary):
        return (f"no unsanitized host at {binary!r}: build it with "
                "`cmake --preset host && cmake --build --preset host`")
    with open(binary, "rb") as f:
        image = f.read()
    for runtime in (b"__asan_init", b"__tsan_init", b"__ubsan_handle"):
        if runtime in image:
            return f"{binary} carries a sanitizer ({runtime.decode()}): its allocator keeps freed memory"
    return None


def run_floods(args):
    """Three floods past the connection limit: the second and third reuse what the first took.
    Judged on a host without sanitizers, whose freed memory goes back to its allocator."""
    results = []
    problem = unsanitized(args.binary)
    if problem:
        check(results, "unsanitized host present", False, problem)
        return results
    raise_fd_limit()
    host = Host(args.binary)
    base = host.quiet_status()
    base_kinds = host.fd_kinds()
    run_all([random_bytes_client(host.port, random.Random(i)) for i in range(20)])  # warm-up
    flood_count = 4096 + 300

    def settled():
        return host.settle(base["fds"], 15)

    greeted, closed, refused = asyncio.run(flood(host.port, flood_count))
    check(results, f"flood of {flood_count} connections", greeted == 4096 and closed + refused == flood_count - 4096,
          f"greeted {greeted}, closed at once {closed}, refused {refused}")
    after_first = settled()
    asyncio.run(flood(host.port, flood_count))
    after_second = settled()
    asyncio.run(flood(host.port, flood_count))
    after_third = settled()
    allowed = after_second["rss"] * 1.05 + 2048
    check(results, "repeated floods add no memory", after_third["rss"] <= allowed,
          f"rss once settled: after the first flood {after_first['rss']} KiB, the second {after_second['rss']} KiB,"
          f" the third {after_third['rss']} KiB (allowed {allowed:.0f})")
    check(results, "descriptors back to the start", after_third["fds"] <= base["fds"],
          f"{base['fds']} -> {after_third['fds']}"
          + ("" if after_third["fds"] <= base["fds"] else f"; at the start: {base_kinds}; now: {host.fd_kinds()}"))
    check(results, "threads back to the start", after_third["threads"] <= base["threads"],
          f"{base['threads']} -> {after_third['threads']}")
    took, code = host.stop()
    check(results, "clean exit on SIGTERM", code == 0 and took < 2.0, f"exit {code} after {took:.2f}s")
    return results


def run_soak(args):
    """Mixed load for a while; memory, descriptors and threads sampled every 10 s."""
    raise_fd_limit()
    host = Host(args.binary)
    results = []
    probe = Probe(host.port, period=0.02)
    stop_at = time.monotonic() + args.minutes * 60
    samples = []

    async def worker(seed):
        rng = random.Random(seed)
        while time.monotonic() < stop_at:
            kind = rng.random()
            if kind < 0.1:
                await random_bytes_client(host.port, rng)
                continue
            try:
                reader, writer = await open_conn(host.port)
                await reader.readexactly(len(GREETING))
                for _ in range(rng.randint(1, 20)):
                    band = rng.choice([30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000])
                    line = rng.choice([b"1", b"1", b"1", f"3 {band} {rng.randint(-5, 5)}".encode(),
                                       f"4 {band}".encode(), f"5 {band}".encode(), b"2"])
                    writer.write(line + b"\n")
                    await writer.drain()
                    await asyncio.wait_for(reader.readuntil(b".\r\n"), 60)
                if rng.random() < 0.3:
                    writer.transport.abort()  # a reset instead of a close
                else:
                    writer.close()
            except (OSError, asyncio.IncompleteReadError):
                pass
            await asyncio.sleep(rng.random() * 0.05)

    async def sampler():
        begin = time.monotonic()
        while time.monotonic() < stop_at:
            st = host.status()
            samples.append((time.monotonic(), st))
            log(f"  {time.monotonic() - begin:5.0f}s rss {st['rss']} KiB, fds {st['fds']}, threads {st['threads']}")
            await asyncio.sleep(10)

    async def main():
        await asyncio.gather(sampler(), *[worker(i) for i in range(20)])

    asyncio.run(main())
    stats = probe.finish()
    time.sleep(2)
    warmup = min(6, len(samples) - 1)  # the first minute fills the allocator's pools
    first = samples[warmup][1]
    end = host.settle(first["fds"], 10)
    rss = [s["rss"] for _, s in samples[warmup:]] or [first["rss"]]
    growth = (end["rss"] - first["rss"]) / first["rss"] * 100
    log(f"soak {args.minutes} min: rss after a minute's warm-up {first['rss']} KiB, min {min(rss)}, max {max(rss)}, end {end['rss']} KiB"
        f" ({growth:+.1f}%), peak {end['hwm']} KiB; fds {first['fds']} -> {end['fds']}; threads {first['threads']} -> {end['threads']};"
        f" probe {stats['count']} queries p99 {stats['p99']:.2f} ms")
    check(results, "memory flat within 5%", abs(growth) <= 5.0, f"{growth:+.1f}%")
    check(results, "no descriptor growth", end["fds"] <= first["fds"])
    check(results, "no thread growth", end["threads"] <= first["threads"])
    took, code = host.stop()
    report = host.sanitizer_report()
    check(results, "clean exit", code == 0 and report is None, report or "")
    return results


# ---- the web remote's limits: endless chunked requests, and a full house of idle ones ----

CHUNKED_HEAD = (b"POST /api/presets/X/rename HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n")


async def endless_chunked(port, start, until, sent):
    """Sends what never completes (a chunk's size line, or trailers) as fast as the host takes
    it, reconnecting whenever the host closes, until `until`."""
    piece = b"a" * 65536
    while time.monotonic() < until:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(CHUNKED_HEAD + start)
            while time.monotonic() < until:
                writer.write(piece)
                await asyncio.wait_for(writer.drain(), 2)
                sent[0] += len(piece)
        except (OSError, asyncio.TimeoutError, ConnectionError):
            pass
        finally:
            try:
                writer.close()
            except Exception:
                pass
        await asyncio.sleep(0.01)


async def hold(port, kind, until, held):
    """One connection held the way `kind` says, opened again whenever the host closes it."""
    while time.monotonic() < until:
        writer = None
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            held[kind] += 1
            if kind == "websocket":
                key = "dGhlIHNhbXBsZSBub25jZQ=="
                writer.write(("GET /api/events HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                              f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
                await writer.drain()
                # Never reads: the kernel's buffers take the pushes until they are full.
                while time.monotonic() < until and not reader.at_eof():
                    await asyncio.sleep(0.5)
                    if writer.is_closing():
                        break
                    try:
                        await asyncio.wait_for(reader.read(1), 0.01)  # notices the close, reads a byte
                    except asyncio.TimeoutError:
                        pass
            elif kind == "slow":
                for byte in b"GET /api/state HTTP/1.1\r\nHost: localhost\r\n":
                    if time.monotonic() >= until:
                        break
                    writer.write(bytes([byte]))
                    await writer.drain()
                    await asyncio.sleep(0.3)
                await reader.read(1)
            else:  # idle
                await asyncio.wait_for(reader.read(1), max(0.0, until - time.monotonic()))
        except (OSError, asyncio.TimeoutError, ConnectionError):
            pass
        finally:
            if writer is not None:
                held[kind] -= 1
                writer.close()
        await asyncio.sleep(0.05)


async def fresh_gets(port, count, results):
    for _ in range(count):
        t0 = time.perf_counter()
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(b"GET /api/state HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            await writer.drain()
            data = await asyncio.wait_for(reader.read(), 5)
            writer.close()
            ok = data.startswith(b"HTTP/1.1 200 OK") and data.endswith(b"}]}")
        except (OSError, asyncio.TimeoutError, ConnectionError):
            ok = False
        results.append((ok, (time.perf_counter() - t0) * 1000))
        await asyncio.sleep(0.05)


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")


def run_web(args):
    """The web remote at its limits, a line-protocol client served all along: endless chunk
    size lines and trailers from 64 connections; then every connection held by idle, slow and
    never-reading WebSocket clients while 100 fresh GET /api/state come one after another."""
    results = []
    raise_fd_limit()
    host = Host(args.binary, web=True)
    m = None
    deadline = time.monotonic() + 30
    while m is None and time.monotonic() < deadline:
        m = re.search(rb"Web remote on port (\d+)", open(host.stderr_path, "rb").read())
        time.sleep(0.05)
    check(results, "web remote started", m is not None, host.errors_text()[-500:])
    if m is None:
        return results
    base = host.quiet_status()

    probe = Probe(host.port)
    sent = [0]
    seconds = args.seconds
    peak = [base["hwm"]]

    async def attack():
        until = time.monotonic() + seconds
        async def sample():
            while time.monotonic() < until:
                peak[0] = max(peak[0], host.status()["rss"])
                await asyncio.sleep(0.1)
        starts = [b"5;", b"0" * 16, b"0\r\nX-Trailer: "] * 22
        await asyncio.gather(sample(), *[endless_chunked(int(m.group(1)), s, until, sent) for s in starts[:64]])
    asyncio.run(attack())
    chunk_stats = probe.finish()
    end = host.status()
    log(f"chunked attack {seconds:.0f} s from 64 connections (size lines, digits, trailers): {sent[0] / 2**20:.0f} MiB sent;"
        f" host RSS {base['rss']} KiB before, peak {max(peak[0], end['hwm'])} KiB (VmHWM {end['hwm']} KiB);"
        f" line client {chunk_stats['count']} queries, p50 {chunk_stats['p50']:.2f} ms, p99 {chunk_stats['p99']:.2f} ms,"
        f" max {chunk_stats['max']:.2f} ms, bad {chunk_stats['bad']}")
    check(results, "line client served through the chunked attack",
          chunk_stats["error"] is None and chunk_stats["bad"] == 0 and chunk_stats["count"] > 0, str(chunk_stats["error"]))
    # Bounded: a 64 KiB read and an 8 KiB line for each connection, far from the GiB it took.
    check(results, "memory bounded under the chunked attack", end["hwm"] - base["hwm"] < 256 * 1024,
          f"{end['hwm'] - base['hwm']} KiB more")

    web_port = int(m.group(1))
    probe = Probe(host.port)
    held = {"idle": 0, "slow": 0, "websocket": 0}
    fresh = []

    async def full_house():
        until = time.monotonic() + 100 * 0.05 + 60
        holders = ([hold(web_port, "idle", until, held) for _ in range(200)] +
                   [hold(web_port, "slow", until, held) for _ in range(60)] +
                   [hold(web_port, "websocket", until, held) for _ in range(40)])
        tasks = [asyncio.ensure_future(h) for h in holders]
        # Every holder connected first (300 of them, more than the 256 the host takes).
        await asyncio.sleep(2)
        counted = dict(held)
        counted["host fds"] = host.status()["fds"]
        await fresh_gets(web_port, 100, fresh)
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        return counted
    counted = asyncio.run(full_house())
    house_stats = probe.finish()
    ok = [ms for good, ms in fresh if good]
    log(f"full house: {counted['idle'] + counted['slow'] + counted['websocket']} held by the clients ({counted['idle']} idle,"
        f" {counted['slow']} slow, {counted['websocket']} WebSockets that never read), the host holding {counted['host fds']}"
        f" descriptors; fresh GET /api/state:"
        f" {len(ok)} of {len(fresh)} answered, p50 {percentile(ok, 0.5):.2f} ms, p99 {percentile(ok, 0.99):.2f} ms;"
        f" line client p99 {house_stats['p99']:.2f} ms")
    check(results, "fresh GET /api/state answered with the house full", len(ok) == len(fresh),
          f"{len(ok)} of {len(fresh)}")
    check(results, "line client served with the house full", house_stats["error"] is None and house_stats["bad"] == 0,
          str(house_stats["error"]))
    took, code = host.stop()
    report = host.sanitizer_report()
    check(results, "clean exit", code == 0 and report is None, report or "")
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["hostile", "shutdown", "floods", "soak", "web"])
    parser.add_argument("binary")
    parser.add_argument("--dribble-interval", type=float, default=0.2)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--seconds", type=float, default=8)
    args = parser.parse_args()
    try:
        results = {"hostile": run_hostile, "shutdown": run_shutdown, "floods": run_floods,
                   "soak": run_soak, "web": run_web}[args.mode](args)
    finally:
        for host in Host.started:
            if host.proc.poll() is None:
                host.proc.kill()
                host.proc.wait()
    failed = sum(1 for _, ok, _ in results if not ok)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
