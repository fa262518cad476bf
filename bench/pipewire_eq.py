#!/usr/bin/env python3
"""The Linux host's equalizers side by side: set-to-reply time and CPU while sound plays.

  pipewire_eq.py HOST_BINARY [--sets N] [--seconds S]

For each equalizer (the simulated card, then PipeWire's filter) a private PipeWire stack
(tests/pipewire/real_sound.py's) runs with two tones playing; N sets "3 1000 L" on one
connection, each timed from send to the end of its reply; on PipeWire also N/4 headphone
corrections applied (PUT /api/correction, ten filters, two files in turn, one keep-alive
connection) and the graph's DSP load from pw-top with the correction and the ten bands;
then the host's CPU (and the PipeWire daemon's) over S seconds while the tones play and
nothing is set.
"""
import http.client
import json
import re
import subprocess
import argparse
import os
import shutil
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "pipewire"))
import real_sound  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def start_host(stack, equalizer):
    host_port, web_port = real_sound.free_port(), real_sound.free_port()
    appdata = os.path.join(stack.root, "appdata-" + equalizer)
    os.makedirs(os.path.join(appdata, "OrvatoneServer"))
    with open(os.path.join(appdata, "OrvatoneServer", "OrvatoneServer.ini"), "w") as f:
        f.write("[Setup]\nPort=%d\nWebPort=%d\n" % (host_port, web_port))
    proc = stack.spawn([real_sound.HOST_BIN, "--equalizer", equalizer], "host-" + equalizer,
                       env=dict(stack.env, APPDATA=appdata))
    log = os.path.join(stack.root, "host-%s.log" % equalizer)
    real_sound.wait_for("the host", lambda: "Listening on port" in open(log).read())
    real_sound.wait_for("the web remote", lambda: "Web remote on port" in open(log).read())
    return proc, host_port, web_port


def correction_times(web_port, sets):
    """PUT /api/correction of two ten-filter files in turn, each timed from send to the end of its answer."""
    text = real_sound.correction_sample("ParametricEQ over-ear closed")
    bodies = [json.dumps({"text": text, "name": "A"}), json.dumps({"text": text.replace("Gain 2.4", "Gain 1.4"),
                                                                   "name": "B"})]
    conn = http.client.HTTPConnection("127.0.0.1", web_port, timeout=10)
    times = []
    for i in range(sets):
        started = time.perf_counter()
        conn.request("PUT", "/api/correction", bodies[i % 2], {"Content-Type": "application/json"})
        answer = conn.getresponse()
        answer.read()
        times.append(time.perf_counter() - started)
        assert answer.status == 200, answer.status
    conn.close()
    return sorted(times)


def dsp_load(stack):
    """pw-top's lines (0.3.65 has no batch mode: its screen, on a terminal of its own, for 3 s) for
    the driver and the equalizer's node: busy and wait times and the DSP load."""
    env = dict(stack.env, TERM="xterm", COLUMNS="160", LINES="40")
    out = subprocess.run(["script", "-qfc", "timeout 3 pw-top", "/dev/null"], env=env, capture_output=True,
                         timeout=20).stdout.decode(errors="replace")
    screen = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][0-9A-B]|\r", "\n", out)
    lines = [line.strip() for line in screen.split("\n") if "orvatone.eq" in line or "null-sink" in line]
    return lines[-3:] if lines else ["(pw-top gave nothing)"]


def set_times(port, sets):
    times = []
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = b""
        while b"\r\n" not in buf:
            buf += s.recv(4096)
        buf = b""
        for i in range(sets):
            level = (i % 11) - 5
            started = time.perf_counter()
            s.sendall(b"3 1000 %d\n" % level)
            while b"\r\n.\r\n" not in buf:
                buf += s.recv(4096)
            times.append(time.perf_counter() - started)
            buf = buf.split(b"\r\n.\r\n", 1)[1]
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("--sets", type=int, default=200)
    ap.add_argument("--seconds", type=float, default=10)
    args = ap.parse_args()
    real_sound.HOST_BIN = os.path.abspath(args.host)
    print("%-10s %-34s %-30s %s" % ("equalizer", "set-to-reply p50 / p99 / max (ms)", "CPU while playing: host / pipewire",
                                    "host RSS"))
    for equalizer in ("sim", "pipewire"):
        root = tempfile.mkdtemp(prefix="orvatone-bench-pw-")
        stack = real_sound.Stack(root)
        try:
            stack.start()
            proc, port, web_port = start_host(stack, equalizer)
            # The tones go through the equalizer when there is one, else straight out.
            if equalizer == "sim":
                sound = None
                for freq in (1000, 8000):
                    tone = stack.spawn(["sox", "-q", "-n", "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point",
                                        "-t", "raw", "-", "synth", "600", "sine", str(freq), "vol", "0.25"], "sox",
                                       stdout=real_sound.subprocess.PIPE)
                    stack.spawn(["pw-cat", "--playback", "--target", "null-sink", "--format", "f32", "--rate", "48000",
                                 "--channels", "1", "-"], "play", stdin=tone.stdout)
                    tone.stdout.close()
            else:
                sound = real_sound.Sound(stack)
            times = sorted(set_times(port, args.sets))
            if equalizer == "pipewire":
                ctimes = correction_times(web_port, max(10, args.sets // 4))
                print("%-10s %-34s" % ("correction", "%.2f / %.2f / %.2f" % (
                    statistics.median(ctimes) * 1000, ctimes[min(len(ctimes) - 1, int(len(ctimes) * 0.99))] * 1000,
                    ctimes[-1] * 1000)), flush=True)
                real_sound.Host.send(type("H", (), {"port": port})(), "3 1000 3")
                for line in dsp_load(stack):
                    print("  pw-top: " + line.strip(), flush=True)
            p50 = statistics.median(times) * 1000
            p99 = times[min(len(times) - 1, int(len(times) * 0.99))] * 1000
            host0, pw0 = cpu_seconds(proc.pid), cpu_seconds(stack.pipewire.pid)
            time.sleep(args.seconds)
            host_cpu = (cpu_seconds(proc.pid) - host0) / args.seconds * 100
            pw_cpu = (cpu_seconds(stack.pipewire.pid) - pw0) / args.seconds * 100
            print("%-10s %-34s %-30s %.1f MiB" % (equalizer, "%.2f / %.2f / %.2f" % (p50, p99, times[-1] * 1000),
                                                   "%.2f %% / %.2f %%" % (host_cpu, pw_cpu), rss_mib(proc.pid)),
                  flush=True)
            del sound
        finally:
            stack.stop()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
