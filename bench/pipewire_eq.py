#!/usr/bin/env python3
"""The Linux host's equalizers side by side: set-to-reply time and CPU while sound plays.

  pipewire_eq.py HOST_BINARY [--sets N] [--seconds S]

For each equalizer (the simulated card, then PipeWire's filter) a private PipeWire stack
(tests/pipewire/real_sound.py's) runs with two tones playing; N sets "3 1000 L" on one
connection, each timed from send to the end of its reply; then the host's CPU (and the
PipeWire daemon's) over S seconds while the tones play and nothing is set.
"""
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
    return proc, host_port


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
            proc, port = start_host(stack, equalizer)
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
