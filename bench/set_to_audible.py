#!/usr/bin/env python3
"""Set-to-audible on the Linux host's PipeWire equalizer: from sending a change to the first cycle
of the sound that carries it, by the line protocol, by the web remote, and by a bare
pw_node_set_param on the equalizer's node (the floor), at quanta 256 and 1024.

  set_to_audible.py HOST_BINARY AUDIBLE_BINARY [--sets N]

A private PipeWire stack of tests/pipewire/real_sound.py's with a 1 kHz tone played through
"orvatone.eq"; orvatone_pw_audible records the null sink's monitor and stamps every cycle with
the time it started (PipeWire's clock, CLOCK_MONOTONIC, as time.monotonic_ns here). A set moves
the 1 kHz band between 0 and +6 dB, at a random point of the cycle; its set-to-audible is the
start of the first cycle whose tone moved by 0.3 dB or more (its amplitude fitted per cycle),
less the time it was sent and less the capture's own cycle (what the sink's monitor hands the
recorder in a cycle left the equalizer in the one before). "Settled" is the same to the
first cycle within 0.5 dB of the new level (the filters glide over 10 ms).
"""
import argparse
import http.client
import json
import math
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "pipewire"))
import real_sound  # noqa: E402

GAIN_DB = 6.0  # level 3 at 2 dB a level


class Audible:
    def __init__(self, stack, tool):
        self.proc = stack.spawn([tool, "null-sink", "orvatone.eq"], "audible", stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)

    def ask(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode().split()

    def cycles(self):
        self.proc.stdin.write(b"dump\n")
        self.proc.stdin.flush()
        found = []
        while True:
            fields = self.proc.stdout.readline().decode().split()
            if not fields or fields[0] == "end":
                return found
            found.append((int(fields[1]), int(fields[2]), float(fields[3])))

    def stop(self):
        self.proc.stdin.write(b"quit\n")
        self.proc.stdin.flush()
        self.proc.wait(timeout=10)


class LineSender:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port))
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self._until(b"\r\n")

    def _until(self, end):
        while end not in self.buf:
            self.buf += self.s.recv(4096)
        self.buf = self.buf.split(end, 1)[1]

    def set(self, up):
        sent = time.monotonic_ns()
        self.s.sendall(b"3 1000 %d\n" % (3 if up else 0))
        self._until(b"\r\n.\r\n")
        return sent


class WebSender:
    def __init__(self, port):
        self.c = http.client.HTTPConnection("127.0.0.1", port)
        self.port = port

    def set(self, up):
        body = json.dumps({"level": 3 if up else 0})
        sent = time.monotonic_ns()
        self.c.request("PUT", "/api/bands/1000", body, {"Content-Type": "application/json",
                                                        "Host": "127.0.0.1:%d" % self.port})
        res = self.c.getresponse()
        res.read()
        assert res.status == 200, res.status
        return sent


class FloorSender:
    def __init__(self, audible):
        self.audible = audible

    def set(self, up):
        answer = self.audible.ask("set eq_1000:Gain %.1f" % (GAIN_DB if up else 0.0))
        assert answer[0] == "sent", answer
        return int(answer[1])


def db(x):
    return 20 * math.log10(max(x, 1e-9))


def measure(cycles, sets, quantum):
    """Per set (sent at, up): set-to-audible and settled, in ms; and how many sets were not seen
    (a cycle the recorder lost, or one so late the next set came first)."""
    starts = [c[0] for c in cycles]
    audible, settled, missed = [], [], 0
    for n, (sent, up) in enumerate(sets):
        # The cycle running when it was sent, and the three before it: the level it started from.
        k = max(i for i, start in enumerate(starts) if start <= sent)
        before = statistics.median(db(c[2]) for c in cycles[k - 3:k])
        target = before + (GAIN_DB if up else -GAIN_DB)
        end = len(cycles) if n + 1 == len(sets) else next(
            (i for i, start in enumerate(starts) if start > sets[n + 1][0]), len(cycles))
        heard = next((i for i in range(k, end) if abs(db(cycles[i][2]) - before) >= 0.3), None)
        done = next((i for i in range(heard, end) if abs(db(cycles[i][2]) - target) <= 0.5), None) \
            if heard is not None else None
        if done is None:
            missed += 1
            continue
        # What the monitor hands the recorder in a cycle left the equalizer in the one before.
        own = quantum / real_sound.RATE * 1e9
        audible.append((starts[heard] - own - sent) / 1e6)
        settled.append((starts[done] - own - sent) / 1e6)
    return audible, settled, missed


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def run(host_bin, tool, quantum, sets):
    root = tempfile.mkdtemp(prefix="orvatone-bench-audible-")
    stack = real_sound.Stack(root)
    try:
        stack.start()
        out = stack.tool("pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(quantum))
        assert out.returncode == 0, out.stderr
        real_sound.HOST_BIN = host_bin
        host = real_sound.Host(stack)
        real_sound.Sound(stack, freqs=(1000,))
        audible = Audible(stack, tool)
        real_sound.wait_for("the recorder at quantum %d" % quantum,
                            lambda: len(audible.cycles()) > 20 and audible.cycles()[-1][1] == quantum)
        senders = {"line": LineSender(host.port), "web": WebSender(host.web_port), "floor": FloorSender(audible)}
        done = {name: [] for name in senders}
        cycle_s = quantum / real_sound.RATE
        rng = random.Random(quantum)
        # Interleaved, so that each source meets the same moments of the machine.
        for i in range(sets):
            for name, sender in senders.items():
                up = True
                done[name].append((sender.set(up), up))
                time.sleep(6 * cycle_s + 0.012 + rng.random() * cycle_s)
                up = False
                done[name].append((sender.set(up), up))
                time.sleep(6 * cycle_s + 0.012 + rng.random() * cycle_s)
        time.sleep(10 * cycle_s + 0.1)  # the last change in the recording too
        cycles = audible.cycles()
        audible.stop()
        host.stop()
        return {name: measure(cycles, s, quantum) for name, s in done.items()}
    finally:
        stack.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("audible")
    ap.add_argument("--sets", type=int, default=40, help="changes each way per source and quantum")
    args = ap.parse_args()
    host_bin, tool = os.path.abspath(args.host), os.path.abspath(args.audible)
    results = {q: run(host_bin, tool, q, args.sets) for q in (256, 1024)}
    names = {"line": "line protocol (3 1000 L)", "web": "web (PUT /api/bands/1000)",
             "floor": "bare pw_node_set_param (floor)"}
    print("%-32s %-34s %-34s" % ("set-to-audible, ms", "quantum 256: p50 / p90 / max", "quantum 1024: p50 / p90 / max"))
    for name, label in names.items():
        cells = []
        for q in (256, 1024):
            audible, settled, missed = results[q][name]
            cells.append("%5.1f / %5.1f / %5.1f (settled %4.1f)%s" % (
                pct(audible, 50), pct(audible, 90), max(audible), pct(settled, 50),
                " %d unseen" % missed if missed else ""))
        print("%-32s %-34s %-34s" % (label, cells[0], cells[1]))
    for q in (256, 1024):
        floor = pct(results[q]["floor"][0], 50)
        line, web = pct(results[q]["line"][0], 50) - floor, pct(results[q]["web"][0], 50) - floor
        # The mean moves less from run to run than the median of values spread over a cycle.
        mean = {name: statistics.mean(results[q][name][0]) for name in names}
        print("quantum %d: at p50 the line protocol is %+.2f ms from the floor, the web %+.2f ms "
              "(target: within 0.5 ms) %s; mean %+.2f and %+.2f ms" %
              (q, line, web, "ok" if max(line, web) <= 0.5 else "MISS", mean["line"] - mean["floor"],
               mean["web"] - mean["floor"]))


if __name__ == "__main__":
    main()
