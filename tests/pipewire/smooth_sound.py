#!/usr/bin/env python3
"""The PipeWire equalizer's sound under change and under load: no click, no dropout, realtime.

  smooth_sound.py HOST_BINARY CLIENT_BINARY [CASE...]

Each case runs in a private stack of real_sound.py's (PipeWire with a null sink, WirePlumber)
with a steady 1 kHz sine played into "orvatone.eq" and the null sink's monitor recorded. At
48 kHz a 1 kHz sine repeats every 48 samples exactly, which the measures here use:
- a click is a sample step larger than the sine's own largest (2·A·sin(π/48) at its level A);
- a cycle nobody delivered is a stretch of exact zeros, which a sine has only one sample long.
"""
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_sound  # noqa: E402
from real_sound import RATE, Host, Sound, log, wait_for  # noqa: E402

PERIOD = RATE // 1000  # samples of one 1 kHz cycle
OWN_STEP = 2 * math.sin(math.pi / PERIOD)  # a sine's largest sample step, per unit of amplitude


def samples_from(sound, start):
    """The recorded samples from index `start` on, as floats."""
    with sound.lock:
        data = bytes(sound.samples[start * 4:len(sound.samples) // 4 * 4])
    return struct.unpack("<%df" % (len(data) // 4), data)


def recorded(sound):
    with sound.lock:
        return len(sound.samples) // 4


def wait_recorded(sound, count):
    """Until `count` more samples than now are recorded."""
    end = recorded(sound) + count
    wait_for("%d samples recorded" % count, lambda: recorded(sound) >= end, timeout=20)


def step_ratio(x):
    """The largest sample step of `x` over the sine's own largest at the loudest steady level in it
    (the amplitude of each whole 100 ms block, by Goertzel)."""
    steps = max(abs(b - a) for a, b in zip(x, x[1:]))
    block = real_sound.BLOCK
    levels = [real_sound.goertzel_db(x[i:i + block], 1000) for i in range(0, len(x) - block + 1, block)]
    amplitude = 10 ** (max(levels) / 20)
    return steps / (amplitude * OWN_STEP), amplitude


# ---- The cases

CURVES = {
    # Two quite different curves: a bass-heavy one and a vocal one (1 kHz moves by 8 dB).
    "Bass": [4, 3, 2, 1, 0, -1, -1, 0, 1, 2],
    "Vocal": [-2, -2, -1, 0, 2, 3, 3, 1, 0, -1],
}


def case_preset_switch(stack):
    """Twenty preset switches between two quite different curves on a steady 1 kHz sine: no sample
    step beyond 1.2 times the sine's own."""
    host = Host(stack)
    for name, curve in CURVES.items():
        host.client("curve", *map(str, curve))
        host.client("preset", "save", name)
    sound = Sound(stack, freqs=(1000,))
    host.client("preset", "apply", "Bass")
    sound.settle("Bass", lambda levels: True, skip=2)
    start = recorded(sound)
    for i in range(20):
        name = ("Vocal", "Bass")[i % 2]
        host.client("preset", "apply", name)
        want = [2.0 * level for level in CURVES[name]]
        wait_for(name + "'s gains", lambda: [(stack.gains() or {}).get(f) for f in real_sound.BAND_HZ] == want)
        wait_recorded(sound, RATE // 5)  # 200 ms of the new curve after its gains stand
    x = samples_from(sound, start)
    ratio, amplitude = step_ratio(x)
    log("  20 switches over %.1f s: largest sample step %.2f times the sine's own (amplitude %.3f)"
        % (len(x) / RATE, ratio, amplitude))
    assert ratio <= 1.2, "a switch clicks: a sample step %.2f times the sine's own" % ratio
    host.stop()


def data_thread_policies(pid):
    """The scheduling policy of each of a process's threads: {name: set of policies}."""
    found = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            found.setdefault(name, set()).add(os.sched_getscheduler(int(tid)) & ~0x40000000)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return found


REALTIME = (os.SCHED_FIFO, os.SCHED_RR)


def realtime_allowed():
    """Whether a process of this user may run SCHED_FIFO (root, CAP_SYS_NICE or RLIMIT_RTPRIO)."""
    return subprocess.run(["chrt", "-f", "1", "true"], capture_output=True).returncode == 0


def case_realtime(stack):
    """The equalizer's audio thread runs realtime where allowed (here as root, or with RLIMIT_RTPRIO), and
    the host says nothing of it; it says so exactly when it runs without."""
    host = Host(stack)
    Sound(stack, freqs=(1000,))
    policies = data_thread_policies(host.proc.pid)
    realtime = [name for name, seen in policies.items() if seen & set(REALTIME)]
    told = "realtime scheduling is not allowed" in host.output()
    # It says so exactly when it did not get it (RTKit on the machine's system bus may grant it
    # to a user who may not take it himself).
    assert bool(realtime) != told, (policies, host.output())
    if realtime_allowed():
        assert realtime, "no realtime thread in the host: %r" % policies
    log("  realtime threads of the host: %s" % (", ".join(sorted(realtime)) or "none, and it said so"))
    host.stop()


def case_no_realtime(stack):
    """Where realtime is not allowed (no CAP_SYS_NICE, RLIMIT_RTPRIO 0, no RTKit) the host says so in one
    line and the equalizer plays at normal priority."""
    setpriv = shutil.which("setpriv")
    assert setpriv, "setpriv (util-linux) is missing"
    wrapped = os.path.join(stack.root, "host-without-realtime")
    with open(wrapped, "w") as f:
        f.write("#!/bin/sh\nulimit -r 0\nexec %s --inh-caps=-sys_nice --bounding-set=-sys_nice %s \"$@\"\n"
                % (setpriv, real_sound.HOST_BIN))
    os.chmod(wrapped, 0o755)
    real_host = real_sound.HOST_BIN
    real_sound.HOST_BIN = wrapped
    try:
        host = Host(stack)
    finally:
        real_sound.HOST_BIN = real_host
    sound = Sound(stack, freqs=(1000,))
    sound.settle("the tone", lambda levels: levels[1000] > -30)
    lines = [line for line in host.output().splitlines() if "realtime scheduling is not allowed" in line]
    assert len(lines) == 1, host.output()
    log("  " + lines[0])
    policies = data_thread_policies(host.proc.pid)
    assert not any(seen & set(REALTIME) for seen in policies.values()), policies
    host.stop()


class Xruns:
    """pw-top's ERR of every node, counted from now until stop() (tests/support/PwXruns.cpp)."""

    def __init__(self, stack):
        tool = os.environ.get("ORV_PW_XRUNS")
        assert tool and os.access(tool, os.X_OK), "ORV_PW_XRUNS names no orvatone_pw_xruns (ctest sets it)"
        self.log = os.path.join(stack.root, "xruns.log")
        self.proc = stack.spawn([tool], "xruns", stdout=subprocess.PIPE)
        wait_for("the profiler", lambda: "listening" in open(self.log).read())

    def stop(self):
        """pw-top's ERR per node name, and per cycle that had any, the names of the nodes late in it."""
        self.proc.send_signal(signal.SIGINT)
        out, _ = self.proc.communicate(timeout=10)
        counts, late = {}, []
        for line in out.decode().splitlines():
            if line.startswith("late "):
                late.append(set(line.split()[1:]))
                continue
            name, _, count = line.rpartition(" ")
            counts[name] = counts.get(name, 0) + int(count)
        return counts, late


def read_wav(path):
    """A mono 16-bit WAV's samples, as floats of full scale 1."""
    with wave.open(path) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1 and w.getframerate() == RATE, path
        data = w.readframes(w.getnframes())
    return [v / 32768 for v in struct.unpack("<%dh" % (len(data) // 2), data)]


def silences(x, shortest=64):
    """The stretches of `x` that are exactly zero for `shortest` samples or more (a 1 kHz sine has
    only single zero samples): (start, length) each. A cycle someone did not deliver is one."""
    found, n = [], 0
    while n < len(x):
        if x[n] == 0.0:
            m = n
            while m < len(x) and x[m] == 0.0:
                m += 1
            if m - n >= shortest:
                found.append((n, m - n))
            n = m
        else:
            n += 1
    return found


PLAYER = "orvatone-test-player"


def dropout_run(stack, seconds, quantum=256):
    """A 1 kHz tone through the equalizer at `quantum` for `seconds` while stress-ng loads every core:
    the equalizer's nodes' xruns (pw-top's ERR, counted over the load), and the silent stretches of
    its input (the sink's monitor: what the player delivered) and its output (the null sink's
    monitor). The tone plays from a file and both recordings go to files, so that no player waits on
    a pipe to a program the load starves."""
    assert shutil.which("stress-ng"), "stress-ng is missing (scripts/install-deps.sh test)"
    out = stack.tool("pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(quantum))
    assert out.returncode == 0, out.stderr
    host = Host(stack)
    tone = os.path.join(stack.root, "tone.wav")
    subprocess.run(["sox", "-q", "-n", "-r", str(RATE), "-c", "1", "-b", "16", tone, "synth", str(seconds + 30),
                    "sine", "1000", "vol", "0.25"], check=True, timeout=60)
    player = stack.spawn(["pw-cat", "--playback", "--target", "orvatone.eq", "-P", "{ node.name = %s }" % PLAYER,
                          tone], "play")
    recordings, recorders = {}, []
    for what, sink in (("in", "orvatone.eq"), ("out", "null-sink")):
        recordings[what] = os.path.join(stack.root, what + ".wav")
        recorders.append(stack.spawn(["pw-cat", "--record", "--target", sink, "-P",
                                      "{ stream.capture.sink = true node.dont-reconnect = true "
                                      "node.name = orvatone-test-record-%s }" % what, "--format", "s16",
                                      "--rate", str(RATE), "--channels", "1", recordings[what]], "record-" + what))
    # Once the tone is in both recordings, the load starts.
    wait_for("the recordings", lambda: all(os.path.exists(p) and os.path.getsize(p) > RATE * 2
                                           for p in recordings.values()))
    xruns = Xruns(stack)
    stress = stack.spawn(["stress-ng", "--cpu", str(os.cpu_count()), "--cpu-method", "matrixprod",
                          "--timeout", "%ds" % seconds, "--quiet"], "stress")
    stress.wait(timeout=seconds + 30)
    counts, late = xruns.stop()
    for recorder in recorders:
        recorder.send_signal(signal.SIGINT)  # pw-cat completes the file's header on SIGINT
        recorder.wait(timeout=10)
    player.terminate()
    player.wait(timeout=10)
    # Each recording less its first and last 0.5 s: the tone may start or end in them.
    found = {what: silences(read_wav(path)[RATE // 2:-RATE // 2]) for what, path in recordings.items()}
    duration = len(read_wav(recordings["out"])) / RATE
    nodes = ("orvatone.eq", "orvatone.eq.output")
    eq = {name: counts.get(name, 0) for name in nodes}
    assert "orvatone.eq" in counts, "the profiler saw no equalizer: %r" % counts
    others = {name: count for name, count in counts.items() if count and name not in eq}
    # The equalizer's own: cycles it was late in while its player was not (a late player makes
    # everything after it late).
    own = sum(1 for names in late if names & set(nodes) and PLAYER not in names)
    host.stop()
    return eq, own, others, found, duration


def case_dropouts(stack):
    """Under stress-ng on every core, a tone through the equalizer at quantum 256: no cycle the
    equalizer's nodes were late in that its player was not, and no silence in its output beyond
    what the player's missed cycles make."""
    seconds = int(os.environ.get("ORV_DROPOUT_SECONDS", "12"))
    xruns, own, others, found, duration = dropout_run(stack, seconds)
    silent = {what: sum(length for _, length in runs) for what, runs in found.items()}
    log("  %d s under stress-ng (%.1f s recorded): pw-top's ERR on the equalizer's nodes %r, %d cycles late of "
        "its own (other nodes: %r); silent samples in its input %d, in its output %d"
        % (seconds, duration, xruns, own, others, silent["in"], silent["out"]))
    assert own == 0, "the equalizer ran late of its own in %d cycles (ERR %r)" % (own, xruns)
    # Silent cycles in the output beyond what the player's make: each missed input cycle is one
    # or two silent output cycles (the filter waits for its next input). Matched by count, not by
    # place: each recorder loses some of its own under the load, so the two drift apart.
    assert silent["out"] <= 2 * silent["in"] + 2 * 256, \
        "the equalizer's output is silent for %d samples, its input for %d" % (silent["out"], silent["in"])


CASES = {
    "preset_switch": (case_preset_switch, True),
    "realtime": (case_realtime, True),
    "no_realtime": (case_no_realtime, True),
    "dropouts": (case_dropouts, True),
}


def main():
    real_sound.HOST_BIN, real_sound.CLIENT_BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    real_sound.CASES = CASES
    sys.argv = sys.argv[:1] + [real_sound.HOST_BIN, real_sound.CLIENT_BIN] + sys.argv[3:]
    return real_sound.main()


if __name__ == "__main__":
    sys.exit(main())
