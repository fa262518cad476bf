#!/usr/bin/env python3
"""Real sound through the Linux host's PipeWire equalizer.

  real_sound.py HOST_BINARY CLIENT_BINARY [CASE...]

Each case starts a private stack in a folder of its own (a session bus, PipeWire with a null
sink as the only output, WirePlumber; XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR there), the
host with --equalizer pipewire on free loopback ports, plays tones into "orvatone.eq" and
records the null sink's monitor. Levels are measured per tone with a Goertzel filter over
100 ms blocks (1 kHz and 8 kHz are whole cycles in them, as is every tone of the import's
multitone: all multiples of 10 Hz). Every process started is stopped.
"""
import base64
import json
import math
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

RATE = 48000
BLOCK = RATE // 10  # 100 ms
SANITIZER = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:")
HOST_BIN = CLIENT_BIN = None


def log(*args):
    print(*args, flush=True)


def wait_for(what, check, timeout=20.0):
    """Polls `check` until it returns something true; fails the test after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Stack:
    """The private PipeWire stack and every process a case starts (stopped in reverse)."""

    def __init__(self, root):
        self.root = root
        self.run = os.path.join(root, "run")
        os.makedirs(self.run, mode=0o700)
        home = os.path.join(root, "home")
        os.makedirs(home)
        self.env = dict(os.environ)
        self.env.update(XDG_RUNTIME_DIR=self.run, PIPEWIRE_RUNTIME_DIR=self.run, HOME=home,
                        XDG_STATE_HOME=os.path.join(home, "state"),
                        XDG_CONFIG_HOME=os.path.join(home, "config"),
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.run, "bus"))
        for key in ("PIPEWIRE_REMOTE", "PULSE_SERVER"):
            self.env.pop(key, None)
        self.procs = []
        self.pipewire = self.wireplumber = None

    def spawn(self, args, name, **kw):
        logfile = open(os.path.join(self.root, name + ".log"), "ab")
        kw.setdefault("stdout", logfile)
        kw.setdefault("stderr", logfile)
        proc = subprocess.Popen(args, env=kw.pop("env", self.env), stdin=kw.pop("stdin", subprocess.DEVNULL), **kw)
        proc.logname = name
        self.procs.append(proc)
        return proc

    def tool(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=10)

    def start(self, sinks=(("null-sink", "Null Output", None),)):
        """`sinks`: the outputs, each (node.name, description, priority.session or None)."""
        self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]], "dbus")
        with open("/usr/share/pipewire/pipewire.conf") as f:
            # The test tone of PipeWire's own (smooth_sound.py): a node in the daemon's realtime thread.
            conf = f.read().replace("#audiotestsrc ", "audiotestsrc ")
        conf += "\ncontext.objects = [\n"
        for name, description, priority in sinks:
            conf += """  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "%s"
             node.description = "%s" media.class = Audio/Sink %s
             object.linger = true audio.position = [ FL FR ] } }
""" % (name, description, "priority.session = %d" % priority if priority else "")
        conf += "]\n"
        self.conf = os.path.join(self.root, "pipewire.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.start_pipewire()

    def start_pipewire(self):
        self.pipewire = self.spawn(["pipewire", "-c", self.conf], "pipewire")
        wait_for("PipeWire", lambda: self.tool("pw-cli", "info", "0").returncode == 0)
        self.wireplumber = self.spawn(["wireplumber"], "wireplumber")
        # WirePlumber has taken over once it has chosen a default output.
        wait_for("WirePlumber's default sink",
                 lambda: "default.audio.sink" in self.tool("pw-metadata", "0", "default.audio.sink").stdout)

    def kill_pipewire(self):
        for proc in (self.wireplumber, self.pipewire):
            proc.kill()
            proc.wait()

    def default_sink(self, key="default.audio.sink"):
        out = self.tool("pw-metadata", "0", key).stdout
        m = re.search(r'"name":\s*"([^"]*)"', out)
        return m.group(1) if m else None

    def set_default(self, name):
        """As a user does it: wpctl set-default with the sink's id."""
        nodes = json.loads(self.tool("pw-dump").stdout)
        ids = [o["id"] for o in nodes if o.get("type") == "PipeWire:Interface:Node"
               and o.get("info", {}).get("props", {}).get("node.name") == name]
        assert ids, "no node " + name
        out = self.tool("wpctl", "set-default", str(ids[0]))
        assert out.returncode == 0, out.stderr

    def preamp(self):
        """The preamp in dB as PipeWire reports it, or None without the node."""
        out = self.tool("pw-cli", "enum-params", "orvatone.eq", "Props")
        m = re.search(r'String "preamp:Gain"\s*\n\s*Float ([-\d.e]+)', out.stdout)
        return float(m.group(1)) if m else None

    def gains(self):
        """The filter's gains as PipeWire reports them ({hz: dB}), or None without the node."""
        out = self.tool("pw-cli", "enum-params", "orvatone.eq", "Props")
        found = dict((int(hz), float(v)) for hz, v in
                     re.findall(r'String "eq_(\d+):Gain"\s*\n\s*Float ([-\d.]+)', out.stdout))
        return found if len(found) == 10 else None

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


class Host:
    def __init__(self, stack, appdata=None, settings=""):
        self.stack = stack
        self.port, self.web_port = free_port(), free_port()
        self.appdata = appdata or os.path.join(stack.root, "appdata")
        folder = os.path.join(self.appdata, "OrvatoneServer")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "OrvatoneServer.ini"), "w") as f:
            f.write("[Setup]\nPort=%d\nWebPort=%d\n%s" % (self.port, self.web_port, settings))
        env = dict(stack.env, APPDATA=self.appdata)
        self.log = os.path.join(stack.root, "host.log")
        self.proc = stack.spawn([HOST_BIN, "--equalizer", "pipewire"], "host", env=env)
        wait_for("the host to listen", lambda: "Listening on port" in self.output() or self.proc.poll() is not None)
        # The client's curve is one request to the web remote, which starts a moment later.
        wait_for("the web remote", lambda: "Web remote on port" in self.output() or self.proc.poll() is not None)
        assert self.proc.poll() is None, "host exited: " + self.output()
        wait_for("the filter's gains", stack.gains)

    def output(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def send(self, line):
        """One command on a connection of its own; the reply's lines without the greeting."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(line.encode() + b"\n")
            data = b""
            while not data.endswith(b"\r\n.\r\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        lines = data.decode().split("\r\n")
        assert lines[0] == "200 Welcome", data
        return lines[1:-2]

    def levels(self, line="1"):
        """The ten levels of the state reply to `line` (its first line is the reply's code)."""
        reply = self.send(line)
        assert len(reply) == 11, reply
        return [int(level) for level in reply[1:]]

    def info(self, path="/api/info"):
        """GET /api/info (or another of the API's paths), as the web page reads it."""
        return self.api("GET", path)

    def api(self, method, path, body=None):
        """One request to the web remote; the answer's JSON (it must be 200)."""
        data = b"" if body is None else json.dumps(body).encode()
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n" % (method, path, self.web_port)
        if body is not None:
            head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(data)
        with socket.create_connection(("127.0.0.1", self.web_port), timeout=10) as s:
            s.sendall((head + "\r\n").encode() + data)
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200"), data
        return json.loads(body)

    def client(self, *args):
        out = subprocess.run([CLIENT_BIN, "--host", "127.0.0.1", "--port", str(self.port),
                              "--web-port", str(self.web_port)] + list(args),
                             capture_output=True, text=True, timeout=20)
        assert out.returncode == 0, "orvatone %s: %s%s" % (" ".join(args), out.stdout, out.stderr)
        return out.stdout

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=15)
        output = self.output()
        assert rc == 0, "host exit status %d: %s" % (rc, output)
        assert not SANITIZER.search(output), output
        return output


class Sound:
    """Tones at 0.25 played into the equalizer and its output recorded from a sink's monitor
    (`play` False: only the recording, of what the tones of another Sound do there), or one
    player of a multitone: `multitone` tones at once, each at 0.02, all multiples of 10 Hz."""

    def __init__(self, stack, freqs=(1000, 8000), sink="null-sink", play=True, program=None, multitone=None):
        """`program`: the executable's name the players give (application.process.binary)."""
        self.stack = stack
        self.samples = bytearray()
        self.lock = threading.Lock()
        self.players = []
        self.measured = tuple(multitone) if multitone else (1000, 8000)
        props = ["-P", "{ application.process.binary = %s application.name = %s }" % (program, program.title())] \
            if program else []
        if multitone:
            player = stack.spawn(["pw-cat", "--playback", "--target", "orvatone.eq", "--format", "f32",
                                  "--rate", str(RATE), "--channels", "1", "-"], "play", stdin=subprocess.PIPE)
            self.players.append(player)
            threading.Thread(target=self._feed, args=(player, multitone_block(multitone)), daemon=True).start()
        for freq in freqs if play and not multitone else ():
            tone = stack.spawn(["sox", "-q", "-n", "-r", str(RATE), "-c", "1", "-b", "32", "-e", "floating-point",
                                "-t", "raw", "-", "synth", "600", "sine", str(freq), "vol", "0.25"],
                               "sox", stdout=subprocess.PIPE)
            self.players.append(stack.spawn(["pw-cat", "--playback", "--target", "orvatone.eq"] + props +
                                            ["--format", "f32", "--rate", str(RATE), "--channels", "1", "-"],
                                            "play", stdin=tone.stdout))
            tone.stdout.close()
        # Pinned: WirePlumber lets a stream that is on the default output follow the default.
        self.recorder = stack.spawn(["pw-cat", "--record", "--target", sink, "-P",
                                     "{ stream.capture.sink = true node.dont-reconnect = true }", "--format", "f32",
                                     "--rate", str(RATE),
                                     "--channels", "1", "-"], "record", stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()
        self.read_at = 0
        if multitone:
            wait_for("the tones in the recording", lambda: min(self.next_block().values()) > -60, timeout=20)
        elif play:
            wait_for("the tones in the recording", lambda: self.next_block()[1000] > -30, timeout=20)

    @staticmethod
    def _feed(player, block):
        """The multitone's 100 ms, again and again, until the player is stopped."""
        try:
            while True:
                player.stdin.write(block)
        except (BrokenPipeError, OSError, ValueError):
            pass

    def _read(self):
        while True:
            chunk = self.recorder.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.samples += chunk

    def next_block(self):
        """The levels (dBFS of each tone) of the next 100 ms recorded."""
        end = (self.read_at + BLOCK) * 4
        wait_for("recorded sound", lambda: len(self.samples) >= end, timeout=10)
        with self.lock:
            data = bytes(self.samples[self.read_at * 4:end])
        self.read_at += BLOCK
        x = struct.unpack("<%df" % BLOCK, data)
        return {freq: goertzel_db(x, freq) for freq in self.measured}

    def stop_playing(self):
        for player in self.players:
            player.terminate()
            player.wait(timeout=5)

    def skip_to_now(self):
        """What was recorded so far is passed over: the next block starts now."""
        with self.lock:
            self.read_at = len(self.samples) // 4

    def settle(self, what, reached, timeout=5.0, skip=0):
        """Skips blocks until `reached(levels)`, then `skip` more (a move between outputs
        takes some), then the levels of the next five blocks (their median)."""
        deadline = time.monotonic() + timeout
        while not reached(self.next_block()):
            assert time.monotonic() < deadline, "the sound never changed: " + what
        for _ in range(skip):
            self.next_block()
        # The median of five: a block the recorder lost samples in (a loaded machine) does not count.
        blocks = [self.next_block() for _ in range(5)]
        return {f: sorted(b[f] for b in blocks)[2] for f in blocks[0]}


def multitone_block(freqs, amplitude=0.02):
    """100 ms of `freqs` (multiples of 10 Hz) summed, as f32 bytes: it repeats seamlessly. The
    phases spread (Schroeder's) so that the peaks stay low."""
    n = len(freqs)
    phases = [math.pi * k * k / n for k in range(n)]
    x = [amplitude * sum(math.sin(2 * math.pi * f * i / RATE + p) for f, p in zip(freqs, phases))
         for i in range(BLOCK)]
    return struct.pack("<%df" % BLOCK, *x)


def goertzel_db(x, freq):
    k = 2 * math.cos(2 * math.pi * freq / RATE)
    s1 = s2 = 0.0
    for v in x:
        s1, s2 = v + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    amplitude = 2 * math.sqrt(max(power, 1e-30)) / len(x)
    return 20 * math.log10(max(amplitude, 1e-12))


def close(value, expected, tolerance, what):
    assert abs(value - expected) <= tolerance, "%s: %.2f dB, expected %.2f ± %.2f" % (what, value, expected, tolerance)
    log("  %s: %+.2f dB (expected %+.2f)" % (what, value, expected))


# ---- The cases

def case_tones(stack):
    """3 1000 3 makes 1 kHz 6 dB louder, 3 1000 -3 6 dB softer; 8 kHz is unmoved; /api/info tells the 2 dB a level."""
    host = Host(stack)
    assert stack.default_sink() == "orvatone.eq", stack.default_sink()
    # The web page draws its response curve in dB from this.
    assert host.info()["dbPerLevel"] == 2, host.info()
    sound = Sound(stack)
    base = sound.settle("flat", lambda levels: True)
    assert host.levels("3 1000 3")[5] == 3
    up = sound.settle("+6 dB", lambda levels: levels[1000] > base[1000] + 3)
    close(up[1000] - base[1000], 6.0, 0.3, "1 kHz at 3 1000 3")
    close(up[8000] - base[8000], 0.0, 0.3, "8 kHz at 3 1000 3")
    host.send("3 1000 -3")
    down = sound.settle("-6 dB", lambda levels: levels[1000] < base[1000] - 3)
    close(down[1000] - base[1000], -6.0, 0.3, "1 kHz at 3 1000 -3")
    close(down[8000] - base[8000], 0.0, 0.3, "8 kHz at 3 1000 -3")
    host.stop()


def case_preset_and_restart_of_the_host(stack):
    """A preset applies its whole curve; the curve is kept and put back when the host starts."""
    host = Host(stack)
    curve = [-5, -4, -3, -2, -1, 1, 2, 3, 4, 5]
    host.client("curve", *map(str, curve))
    host.client("preset", "save", "ramp")
    host.client("reset")
    wait_for("flat gains", lambda: set((stack.gains() or {1: 1}).values()) == {0.0})
    host.client("preset", "apply", "ramp")
    hz = sorted(stack.gains())
    wait_for("the preset's gains", lambda: [stack.gains()[f] for f in hz] == [2.0 * l for l in curve])
    assert host.levels() == curve
    host.stop()
    wait_for("the filter to go", lambda: stack.gains() is None)
    host = Host(stack, host.appdata)
    wait_for("the kept curve", lambda: [stack.gains()[f] for f in hz] == [2.0 * l for l in curve])
    assert host.levels() == curve
    host.stop()


def case_client_preamp_and_db(stack):
    """The client shows the model, each level's dB and the preamp, and sets the preamp."""
    host = Host(stack)
    state = json.loads(host.client("--json"))
    assert isinstance(state["model"], str) and state["model"].startswith("PipeWire"), state
    assert "preamp" in state, state
    table = host.client("set", "1k=3")
    assert re.search(r"^  1k  \+3  \(\+6\.0 dB\)  ", table, re.M), table
    assert re.search(r"^preamp [+-]\d+\.\d dB$", table, re.M), table
    table = host.client("preamp", "-6.5")
    assert "\npreamp -6.5 dB\n" in table, table
    assert host.api("GET", "/api/state")["preamp"] == -6.5
    # Shown by every command that shows the state, the line protocol's included.
    assert "preamp -6.5 dB" in host.client("up", "1k")
    host.stop()


def ws_connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    assert head.startswith(b"HTTP/1.1 101"), head
    return s


def ws_message(s):
    def exact(n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            assert chunk, "WebSocket closed"
            data += chunk
        return data
    b0, b1 = exact(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", exact(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", exact(8))[0]
    payload = exact(n)
    return payload.decode() if b0 & 0x0F == 1 else ws_message(s)


def case_outside_change(stack):
    """pw-cli set-param on eq_1000:Gain reaches a WebSocket client, rounded to a level."""
    host = Host(stack)
    ws = ws_connect(host.web_port)
    ws_message(ws)  # the state on connecting
    # 5 dB at 2 dB a level: 2.5 levels, the half goes toward zero.
    out = stack.tool("pw-cli", "set-param", "orvatone.eq", "Props", '{ params = [ "eq_1000:Gain" 5.0 ] }')
    assert out.returncode == 0, out.stderr
    message = ws_message(ws)
    assert '{"hz":1000,"level":2}' in message, message
    assert host.levels()[5] == 2
    stack.tool("pw-cli", "set-param", "orvatone.eq", "Props", '{ params = [ "eq_1000:Gain" -7.2 ] }')
    message = ws_message(ws)
    assert '{"hz":1000,"level":-4}' in message, message
    ws.close()
    host.stop()


def case_pipewire_restart(stack):
    """Killing and restarting PipeWire gets the curve and the preamp back, and the sound with it."""
    host = Host(stack)
    host.send("3 1000 3")
    host.send("3 60 -2")
    host.api("PUT", "/api/bands", {"preamp": -6})
    stack.kill_pipewire()
    wait_for("the host to notice", lambda: "PipeWire went away" in host.output())
    stack.start_pipewire()
    wait_for("the host to reconnect", lambda: "PipeWire is back" in host.output())
    wait_for("the curve back", lambda: (stack.gains() or {}).get(1000) == 6.0 and stack.gains().get(60) == -4.0)
    wait_for("the preamp back", lambda: stack.preamp() == -6.0)
    sound = Sound(stack)
    levels = sound.settle("after the restart", lambda levels: True)
    close(levels[1000] - levels[8000], 6.0, 0.3, "1 kHz over 8 kHz after the restart")
    assert host.levels()[5] == 3
    host.stop()


TWO_SINKS = (("speakers", "Speakers", 1100), ("headphones", "Headphones", 1000))


def output_name(host):
    return (host.info()["output"] or {}).get("name")


def case_default_switch(stack):
    """Setting the headphones as default moves the sound through the equalizer onto them, with its gain;
    the equalizer stays the default, and the user's choice is put back when the host stops."""
    host = Host(stack)
    assert stack.default_sink() == "orvatone.eq", stack.default_sink()
    host.send("3 1000 3")
    speakers = Sound(stack, sink="speakers")
    before = speakers.settle("+6 dB on the speakers", lambda levels: levels[1000] > levels[8000] + 3)
    close(before[1000] - before[8000], 6.0, 0.3, "1 kHz over 8 kHz on the speakers")
    wait_for("the speakers in /api/info", lambda: output_name(host) == "speakers")
    headphones = Sound(stack, sink="headphones", play=False)
    headphones.skip_to_now()
    stack.set_default("headphones")
    # For a moment WirePlumber has the program on the headphones straight; then it is back on
    # the equalizer, which plays there.
    after = headphones.settle("the equalized tones on the headphones",
                              lambda levels: levels[1000] > levels[8000] + 3, timeout=3, skip=3)
    close(after[1000] - after[8000], 6.0, 0.3, "1 kHz over 8 kHz on the headphones")
    close(after[1000] - before[1000], 0.0, 0.3, "1 kHz on the headphones less on the speakers before")
    assert output_name(host) == "headphones"
    assert stack.default_sink() == "orvatone.eq", stack.default_sink()
    speakers.skip_to_now()
    speakers.settle("the speakers silent", lambda levels: levels[1000] < -60, timeout=3)
    assert "The equalizer plays to Headphones (headphones)" in host.output(), host.output()
    host.stop()
    wait_for("the user's choice back as the default",
             lambda: stack.default_sink("default.configured.audio.sink") == "headphones")


def case_fixed_output(stack):
    """With Output=speakers the equalizer keeps playing there when the headphones become the default,
    and the sound still passes through it."""
    host = Host(stack, settings="Output=speakers\n")
    host.send("3 1000 3")
    speakers = Sound(stack, sink="speakers")
    headphones = Sound(stack, sink="headphones", play=False)
    stack.set_default("headphones")
    wait_for("the host to say so", lambda: "keeps playing to speakers (Output=speakers)" in host.output())
    wait_for("the equalizer as the default again", lambda: stack.default_sink() == "orvatone.eq")
    headphones.skip_to_now()
    headphones.settle("the headphones silent", lambda levels: levels[1000] < -60, timeout=3)
    speakers.skip_to_now()
    levels = speakers.settle("after the switch", lambda levels: levels[1000] > levels[8000] + 3, timeout=3, skip=3)
    close(levels[1000] - levels[8000], 6.0, 0.3, "1 kHz over 8 kHz on the speakers")
    assert output_name(host) == "speakers"
    host.stop()


def case_rules_follow_playing(stack):
    """Presets follow the program playing (the rule listed first wins) and the output in use,
    on the line protocol within a second and in the sound."""
    appdata = os.path.join(stack.root, "appdata")
    os.makedirs(os.path.join(appdata, "OrvatoneServer"))
    with open(os.path.join(appdata, "OrvatoneServer", "rules.json"), "w") as f:
        json.dump({"enabled": True, "rules": [
            {"when": "playing", "program": "steam", "preset": "Games"},
            {"when": "playing", "program": "Musicbox", "preset": "Music"},  # by application.name
            {"program": "game.exe", "preset": "Music"},  # the Windows program's: not here
            {"when": "output", "output": "Headphones", "preset": "Cans"}], "otherwise": None}, f)
    host = Host(stack, appdata)
    for preset, curve in (("Games", "0 0 0 0 0 3 0 0 0 0"), ("Music", "0 0 0 0 0 -3 0 0 0 0"),
                          ("Cans", "0 0 0 0 0 0 0 0 2 0")):
        host.client("curve", *curve.split())
        host.client("preset", "save", preset)
    host.client("reset")

    def curve_within_a_second(what, band, level):
        wait_for(what + " on the line protocol", lambda: host.levels()[band] == level, timeout=1.0)

    stack.spawn([CLIENT_BIN, "--host", "127.0.0.1", "--port", str(host.port), "--web-port", str(host.web_port),
                 "watch"], "watch")

    def watched():
        with open(os.path.join(stack.root, "watch.log"), errors="replace") as f:
            return f.read()

    wait_for("orvatone watch to connect", lambda: "1k:0" in watched())  # the state on connecting

    steam = Sound(stack, sink="speakers", program="steam")
    curve_within_a_second("Games for steam", 5, 3)
    levels = steam.settle("Games in the sound", lambda levels: levels[1000] > levels[8000] + 3, skip=1)
    close(levels[1000] - levels[8000], 6.0, 0.3, "1 kHz over 8 kHz with steam playing")
    rules = host.info("/api/rules")
    assert rules["why"] == "Games: steam is playing", rules
    assert rules["playing"] == [{"binary": "steam", "name": "Steam"}], rules
    wait_for("orvatone watch to say why", lambda: "automatic presets: Games: steam is playing" in watched())
    music = Sound(stack, sink="speakers", freqs=(1000,), program="musicbox")
    time.sleep(0.5)
    assert host.levels()[5] == 3, "steam's rule is listed first: it stays"
    steam.stop_playing()
    curve_within_a_second("Music once steam stops", 5, -3)
    music.stop_playing()
    other = Sound(stack, sink="speakers", program="other")
    assert host.levels()[5] == -3, "no rule, no otherwise: the curve stays"
    headphones = Sound(stack, sink="headphones", play=False)
    headphones.skip_to_now()
    stack.set_default("headphones")
    curve_within_a_second("Cans on the headphones", 8, 2)
    levels = headphones.settle("Cans in the sound", lambda levels: levels[8000] > levels[1000] + 2, skip=3)
    close(levels[8000] - levels[1000], 4.0, 0.3, "8 kHz over 1 kHz on the headphones")
    other.stop_playing()
    host.stop()


def case_rules_after_pipewire_restart(stack):
    """After PipeWire and WirePlumber restart, a program's rule still switches the curve when it plays
    again: on the line protocol within a second and in the sound."""
    appdata = os.path.join(stack.root, "appdata")
    os.makedirs(os.path.join(appdata, "OrvatoneServer"))
    with open(os.path.join(appdata, "OrvatoneServer", "rules.json"), "w") as f:
        json.dump({"enabled": True, "rules": [{"when": "playing", "program": "steam", "preset": "Games"}],
                   "otherwise": None}, f)
    host = Host(stack, appdata)
    host.client("curve", *"0 0 0 0 0 3 0 0 0 0".split())
    host.client("preset", "save", "Games")
    host.client("reset")
    steam = Sound(stack, program="steam")
    wait_for("Games for steam before the restart", lambda: host.levels()[5] == 3, timeout=1.0)
    steam.stop_playing()
    stack.kill_pipewire()
    wait_for("the host to notice", lambda: "PipeWire went away" in host.output())
    stack.start_pipewire()
    wait_for("the host to reconnect", lambda: "PipeWire is back" in host.output())
    wait_for("nothing playing on /api/rules", lambda: host.info("/api/rules")["playing"] == [])
    host.send("3 1000 -3")  # by hand, while nothing plays: the rule is to change it back
    steam = Sound(stack, program="steam")
    wait_for("Games for steam after the restart", lambda: host.levels()[5] == 3, timeout=1.0)
    levels = steam.settle("Games in the sound", lambda levels: levels[1000] > levels[8000] + 3, skip=1)
    close(levels[1000] - levels[8000], 6.0, 0.3, "1 kHz over 8 kHz with steam playing after the restart")
    rules = host.info("/api/rules")
    assert rules["why"] == "Games: steam is playing", rules
    assert rules["output"]["name"] == "null-sink", rules
    steam.stop_playing()
    host.stop()


# ---- Headphone correction in real sound: the ten peaking biquads of the equalizer and the
# file's own filters, RBJ's cookbook at 48 kHz, as app/EqCorrection.cpp has them.

def biquad_db(b, a, hz):
    z1 = complex(math.cos(2 * math.pi * hz / RATE), -math.sin(2 * math.pi * hz / RATE))
    num = b[0] + b[1] * z1 + b[2] * z1 * z1
    den = a[0] + a[1] * z1 + a[2] * z1 * z1
    return 20 * math.log10(abs(num / den))


def peaking(hz, db, q):
    a, w0 = 10 ** (db / 40), 2 * math.pi * hz / RATE
    alpha, c = math.sin(w0) / (2 * q), math.cos(w0)
    return (1 + alpha * a, -2 * c, 1 - alpha * a), (1 + alpha / a, -2 * c, 1 - alpha / a)


def shelf(low, hz, db, q):
    a, w0 = 10 ** (db / 40), 2 * math.pi * hz / RATE
    alpha, c = math.sin(w0) / (2 * q), math.cos(w0)
    t = 2 * math.sqrt(a) * alpha
    if low:
        return ((a * ((a + 1) - (a - 1) * c + t), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - t)),
                ((a + 1) + (a - 1) * c + t, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - t))
    return ((a * ((a + 1) + (a - 1) * c + t), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - t)),
            ((a + 1) - (a - 1) * c + t, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - t))


BAND_HZ = (30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000)


def equalizer_db(levels, db_per_level, preamp, hz):
    """The equalizer's gain at `hz`: its ten bands (Q 1.41) and its preamp."""
    return preamp + sum(biquad_db(*peaking(f, level * db_per_level, 1.41), hz)
                        for f, level in zip(BAND_HZ, levels) if level)


def parametric_filters(text):
    """A ParametricEQ file's preamp and filters (PK, LSC, HSC with a Q: what the sample has)."""
    preamp = float(re.search(r"^Preamp: (-?[\d.]+) dB", text, re.M).group(1))
    filters = [(kind, float(fc), float(gain), float(q)) for kind, fc, gain, q in
               re.findall(r"^Filter \d+: ON (PK|LSC|HSC) Fc ([\d.]+) Hz Gain (-?[\d.]+) dB Q ([\d.]+)$", text, re.M)]
    assert len(filters) == len(re.findall(r"^Filter", text, re.M)), "a filter the model does not read"
    return preamp, filters


def correction_db(preamp, filters, hz):
    return preamp + sum(biquad_db(*(peaking(fc, gain, q) if kind == "PK" else shelf(kind == "LSC", fc, gain, q)), hz)
                        for kind, fc, gain, q in filters)


def rms_around_mean(values):
    mean = sum(values) / len(values)
    return math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))


def correction_sample(name):
    """A made-up correction of tests/support/EqCorrectionSamples.h, by its name."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "EqCorrectionSamples.h")) as f:
        m = re.search(r'\{"%s", R"\((.*?)\)"\}' % re.escape(name), f.read(), re.S)
    assert m, "no sample " + name
    return m.group(1)


# 24 tones, log-spaced from 30 Hz to 16 kHz, each on a multiple of 10 Hz.
IMPORT_TONES = tuple(int(round(30 * (16000 / 30) ** (i / 23) / 10)) * 10 for i in range(24))
FIT_HZ = [20 * (16000 / 20) ** (i / 119) for i in range(120)]  # the fit's own grid (app/EqCorrection.cpp)


def log_interpolate(points, hz):
    """The value at `hz` of (hz, value) points joined by straight lines over log frequency, flat beyond them."""
    if hz <= points[0][0]:
        return points[0][1]
    for (f0, v0), (f1, v1) in zip(points, points[1:]):
        if hz <= f1:
            return v0 + (v1 - v0) * math.log(hz / f0) / math.log(f1 / f0)
    return points[-1][1]


def case_import(stack):
    """An imported correction with a preamp, applied by the client, sounds as the fit predicts at 24 tones;
    its error against the file is the one the fit reports; the preamp alone moves every tone by itself."""
    host = Host(stack)
    assert host.info()["preamp"] is True, host.info()
    text = correction_sample("ParametricEQ over-ear closed")
    file_preamp, filters = parametric_filters(text)
    fit = host.api("POST", "/api/import", {"text": text})
    levels, preamp, per_level = fit["levels"], fit["preamp"], fit["dbPerLevel"]
    assert preamp < -1, fit  # the file lowers the level: the fit's preamp takes it
    # This model is the fit's: the answer's curves and its error come out the same.
    hz = [20 * 1000 ** (i / 63) for i in range(64)]
    for f, fitted in zip(hz, fit["curve"]["fitted"]):
        assert abs(equalizer_db(levels, per_level, preamp, f) - fitted) < 0.02, (f, fitted)
    shifts = [correction_db(file_preamp, filters, f) - t for f, t in zip(hz, fit["curve"]["target"])]
    assert max(shifts) - min(shifts) < 0.02, "the file's curve is not the fit's"
    target = [correction_db(file_preamp, filters, f) for f in FIT_HZ]
    predicted = [equalizer_db(levels, per_level, preamp, f) for f in FIT_HZ]
    assert abs(rms_around_mean([t - p for t, p in zip(target, predicted)]) - fit["rms"]) < 0.01, fit["rms"]

    sound = Sound(stack, multitone=IMPORT_TONES)
    base = sound.settle("flat", lambda levels: True)
    path = os.path.join(stack.root, "over-ear ParametricEQ.txt")
    with open(path, "w") as f:
        f.write(text)
    out = host.client("import", path, "--apply")
    assert "preamp %+.1f dB" % preamp in out, out
    wait_for("the fitted gains", lambda: [stack.gains()[f] for f in BAND_HZ] == [per_level * l for l in levels])
    wait_for("the fitted preamp", lambda: abs(stack.preamp() - preamp) < 1e-4)
    changed = sound.settle("the correction", lambda now: max(abs(now[f] - base[f]) for f in IMPORT_TONES) > 1,
                           skip=2)
    deviations = [(f, changed[f] - base[f] - equalizer_db(levels, per_level, preamp, f)) for f in IMPORT_TONES]
    log("  levels %s, preamp %+.1f dB; measured less predicted, dB:" % (levels, preamp))
    log("  " + " ".join("%d:%+.2f" % d for d in deviations))
    off = [d for d in deviations if abs(d[1]) > 0.5]
    assert not off, "off the predicted response by more than 0.5 dB at %r" % off
    log("  24 tones 30 Hz to 16 kHz: at most %.2f dB off the predicted response" % max(abs(d) for _, d in deviations))
    # The sound's error against the file, on the fit's grid: the prediction there plus what the
    # tones measured beside it (joined over log frequency).
    heard = [p + log_interpolate(deviations, f) for p, f in zip(predicted, FIT_HZ)]
    close(rms_around_mean([t - h for t, h in zip(target, heard)]), fit["rms"], 0.2, "RMS error against the file")

    # The preamp alone to 0 dB: every tone louder by the preamp, the bands as they were.
    state = host.api("PUT", "/api/bands", {"preamp": 0})
    assert state["preamp"] == 0 and [b["level"] for b in state["bands"]] == levels, state
    louder = sound.settle("the preamp at 0 dB", lambda now: now[1040] > changed[1040] - preamp / 2, skip=2)
    moved = sorted(louder[f] - changed[f] for f in IMPORT_TONES)
    close(moved[len(moved) // 2], -preamp, 0.2, "every tone with the preamp at 0 dB (median)")
    assert moved[-1] - moved[0] < 0.3, "the preamp moved the tones unevenly: %r" % moved
    host.stop()


def measure_correction(stack, host, text, name, expected_db, rms_limit, max_limit, sound=None, near=1.0):
    """Applies `text` with the client and measures the 24 tones against `expected_db(hz)` (the
    file's own response, its preamp in it); returns the sound and the corrected levels."""
    sound = sound or Sound(stack, multitone=IMPORT_TONES)
    base = sound.settle("before " + name, lambda levels: True)
    path = os.path.join(stack.root, name + ".txt")
    with open(path, "w") as f:
        f.write(text)
    host.client("correction", path, "--name", name)
    corrected = sound.settle(name, lambda now: max(abs(now[f] - base[f] - expected_db(f)) for f in IMPORT_TONES) < near,
                             skip=2)
    deviations = [(f, corrected[f] - base[f] - expected_db(f)) for f in IMPORT_TONES]
    log("  %s, measured less the file's response, dB:" % name)
    log("  " + " ".join("%d:%+.2f" % d for d in deviations))
    rms = math.sqrt(sum(d * d for _, d in deviations) / len(deviations))
    worst = max(abs(d) for _, d in deviations)
    log("  %s: %.3f dB RMS, %.3f dB at most" % (name, rms, worst))
    assert rms <= rms_limit and worst <= max_limit, "%s: %.3f dB RMS, %.3f dB max" % (name, rms, worst)
    return sound, corrected


def graphic_sample(name):
    """A GraphicEQ sample of tests/support/EqCorrectionSamples.h (written as string pieces)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "EqCorrectionSamples.h")) as f:
        m = re.search(r'\{"%s",\s*((?:"[^"]*"\s*)+)\}' % re.escape(name), f.read())
    assert m, "no sample " + name
    return "".join(re.findall(r'"([^"]*)"', m.group(1))).replace("\\n", "\n")


def fixed_path(stack, text):
    path = os.path.join(stack.root, "FixedBandEQ again.txt")
    with open(path, "w") as f:
        f.write(text)
    return path


def case_correction(stack):
    """ParametricEQ and FixedBandEQ files applied with `orvatone correction` sound as their own filters
    at 24 tones 30 Hz to 16 kHz (within 0.10 dB RMS, 0.3 dB max), a GraphicEQ as its points (0.2 dB RMS);
    3 1000 3 on top adds the band's +6 dB; off plays the bands alone; shelves of Q 2 and 0.4 are exact
    too; the correction outlives a restart of the host. With CorrectionBoost=1: the file's preamp as
    written (the headroom preamp is correction_headroom's)."""
    host = Host(stack, settings="CorrectionBoost=1\n")
    assert host.info()["correction"] == "exact", host.info()
    text = correction_sample("ParametricEQ over-ear closed")
    file_preamp, filters = parametric_filters(text)
    sound, corrected = measure_correction(stack, host, text, "ParametricEQ",
                                          lambda f: correction_db(file_preamp, filters, f), 0.10, 0.3)
    shown = json.loads(host.client("--json", "correction"))
    assert shown["active"]["name"] == "ParametricEQ" and len(shown["active"]["filters"]) == 10, shown
    assert abs(shown["active"]["preamp"] - file_preamp) < 1e-9, shown

    # The taste on top: the band's own peaking filter adds to the correction.
    host.send("3 1000 3")
    tasted = sound.settle("3 1000 3 on top", lambda now: now[1040] > corrected[1040] + 3, skip=2)
    for f in IMPORT_TONES:
        close(tasted[f] - corrected[f], biquad_db(*peaking(1000, 6, 1.41), f), 0.15, "the band at %d Hz" % f)
    host.send("3 1000 0")
    sound.settle("the band back", lambda now: abs(now[1040] - corrected[1040]) < 0.2, skip=2)

    # Off: the bands alone (flat here); on: the correction again.
    out = host.client("correction", "off")
    assert "off" in out, out
    flat = sound.settle("off", lambda now: abs(now[1040] - corrected[1040] + correction_db(file_preamp, filters, 1040))
                        < 0.3, skip=2)
    host.client("correction", "on")
    sound.settle("on again", lambda now: abs(now[1040] - corrected[1040]) < 0.2, skip=2)

    fixed = ("Preamp: -5.6 dB\n" + "".join("Filter %d: ON PK Fc %d Hz Gain %.1f dB Q 1.41\n" % (i + 1, hz, g) for i, (hz, g) in
             enumerate(zip((31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000),
                           (5.1, 2.3, -0.4, -1.9, 0.6, -2.2, 4.8, -1.1, 0.7, -4.5)))))
    fixed_preamp, fixed_filters = parametric_filters(fixed)
    sound.skip_to_now()
    base_flat = flat

    def fixed_db(f):
        return correction_db(fixed_preamp, fixed_filters, f)
    host.client("correction", "clear")
    sound.settle("cleared", lambda now: abs(now[1040] - base_flat[1040]) < 0.3, skip=2)
    measure_correction(stack, host, fixed, "FixedBandEQ", fixed_db, 0.10, 0.3, sound=sound)

    # GraphicEQ: its points as 32 peaking filters, within 0.2 dB RMS of the points.
    graphic = graphic_sample("GraphicEQ over-ear closed")
    points = [tuple(float(v) for v in p.split()) for p in graphic.split(":", 1)[1].split(";") if p.strip()]
    host.client("correction", "clear")
    sound.settle("cleared", lambda now: abs(now[1040] - base_flat[1040]) < 0.3, skip=2)
    measure_correction(stack, host, graphic, "GraphicEQ", lambda f: log_interpolate(points, f), 0.20, 1.0, sound=sound)
    shown = json.loads(host.client("--json", "correction"))
    assert shown["active"]["exact"] is False and shown["active"]["errorRmsDb"] < 0.2, shown

    # Shelves of Q 2 and 0.4 (PipeWire 0.3.65's own shelves would play them at Q 0.707): the
    # program's filters take their Q, so they too are exact.
    steep = "Preamp: -3 dB\nFilter 1: ON LSC Fc 150 Hz Gain 5 dB Q 2\nFilter 2: ON HSC Fc 6000 Hz Gain -4 dB Q 0.4\n"
    steep_preamp, steep_filters = parametric_filters(steep)
    host.client("correction", "clear")
    sound.settle("cleared", lambda now: abs(now[1040] - base_flat[1040]) < 0.3, skip=2)
    measure_correction(stack, host, steep, "shelves at Q 2 and 0.4",
                       lambda f: correction_db(steep_preamp, steep_filters, f), 0.10, 0.3, sound=sound)
    shown = json.loads(host.client("--json", "correction"))
    assert shown["active"]["exact"] is True, shown
    host.client("correction", fixed_path(stack, fixed), "--name", "FixedBandEQ")
    host.stop()

    # A new host finds the correction kept beside the presets and applies it again.
    host = Host(stack, settings="CorrectionBoost=1\n")
    shown = json.loads(host.client("--json", "correction"))
    assert shown["active"]["name"] == "FixedBandEQ", shown
    sound.settle("the kept correction after the restart",
                 lambda now: abs(now[1040] - base_flat[1040] - fixed_db(1040)) < 0.3, timeout=10, skip=2)
    host.stop()


def headroom_peak_db(filters, levels=None):
    """The highest gain of `filters` plus the bands at `levels` (2 dB a level), 20 Hz to 20 kHz."""
    levels = levels or {}
    peak = -1e9
    for i in range(4001):
        hz = 20 * 1000 ** (i / 4000)
        db = correction_db(0, filters, hz) + sum(biquad_db(*peaking(band, 2 * level, 1.41), hz)
                                                  for band, level in levels.items())
        peak = max(peak, db)
    return peak


def case_correction_headroom(stack):
    """Without CorrectionBoost, the preamp in front of a correction is minus the peak of correction
    plus bands: the file's filters sound as written at that preamp (0.10 dB RMS, 0.3 dB max), no tone
    rises above the flat level, and a band raised brings the preamp down with it."""
    host = Host(stack)
    text = correction_sample("ParametricEQ over-ear closed")
    file_preamp, filters = parametric_filters(text)
    peak = headroom_peak_db(filters)
    log("  the file's preamp %.2f dB, its filters' peak %+.2f dB" % (file_preamp, peak))
    assert peak > 0, peak
    sound, corrected = measure_correction(stack, host, text, "ParametricEQ",
                                          lambda f: correction_db(-peak, filters, f), 0.10, 0.3)
    shown = json.loads(host.client("--json", "correction"))
    assert abs(shown["active"]["preampApplied"] + peak) < 0.02, (shown["active"]["preampApplied"], peak)
    assert abs(shown["active"]["preamp"] - file_preamp) < 1e-9, shown  # the file's, as it was kept

    # A band raised (+6 dB at 120 Hz, under the low shelf): the preamp follows in the same set.
    host.send("3 120 3")
    raised = headroom_peak_db(filters, {120: 3})
    shown = json.loads(host.client("--json", "correction"))
    log("  with 3 120 3: preamp %.2f dB (the peak %+.2f dB)" % (shown["active"]["preampApplied"], raised))
    assert abs(shown["active"]["preampApplied"] + raised) < 0.02, (shown["active"]["preampApplied"], raised)
    tasted = sound.settle("3 120 3 on top", lambda now: abs(now[120] - corrected[120]
                                                            - (biquad_db(*peaking(120, 6, 1.41), 120) + peak - raised))
                          < 0.2, skip=2)
    for f in IMPORT_TONES:
        expected = correction_db(-raised, filters, f) + biquad_db(*peaking(120, 6, 1.41), f)
        close(tasted[f] - corrected[f] + correction_db(-peak, filters, f), expected, 0.15, "%d Hz with the band" % f)
    host.stop()


def case_correction_per_output(stack):
    """A correction kept for the headphones: a tone on the speakers is flat, on the headphones corrected;
    switching the default output switches it within a second."""
    host = Host(stack)
    wait_for("the speakers in /api/info", lambda: output_name(host) == "speakers")
    text = "Preamp: -2.0 dB\nFilter 1: ON PK Fc 1000 Hz Gain -6.0 dB Q 1.0\n"
    path = os.path.join(stack.root, "headphones.txt")
    with open(path, "w") as f:
        f.write(text)
    host.client("correction", path, "--name", "Cans", "--output", "Headphones")
    expected = -2.0 + biquad_db(*peaking(1000, -6.0, 1.0), 1000) - (-2.0 + biquad_db(*peaking(1000, -6.0, 1.0), 8000))
    speakers = Sound(stack, sink="speakers")
    flat = speakers.settle("flat on the speakers", lambda levels: True, skip=2)
    close(flat[1000] - flat[8000], 0.0, 0.2, "1 kHz over 8 kHz on the speakers")
    shown = json.loads(host.client("--json", "correction"))
    assert shown["output"] == "Speakers" and shown["active"] is None, shown
    headphones = Sound(stack, sink="headphones", play=False)
    headphones.skip_to_now()
    switched = time.monotonic()
    stack.set_default("headphones")
    after = headphones.settle("corrected on the headphones",
                              lambda levels: levels[1000] < levels[8000] + expected / 2, timeout=3, skip=0)
    took = time.monotonic() - switched
    log("  corrected on the headphones %.2f s after the switch (five blocks of 100 ms measured after it)" % took)
    assert took < 1.0 + 0.5, "the correction came %.2f s after the switch" % took
    close(after[1000] - after[8000], expected, 0.3, "1 kHz over 8 kHz on the headphones")
    shown = json.loads(host.client("--json", "correction"))
    assert shown["output"] == "Headphones" and shown["active"]["name"] == "Cans", shown
    host.stop()


# BS.1770's K filter at 48 kHz: its pre-filter (a high shelf) and the RLB high-pass.
K_PRE = ((1.53512485958697, -2.69169618940638, 1.19839281085285), (1.0, -1.69065929318241, 0.73248077421585))
K_RLB = ((1.0, -2.0, 1.0), (1.0, -1.99004745483398, 0.99007225036621))


def biquad_run(x, b, a):
    y = []
    x1 = x2 = y1 = y2 = 0.0
    for v in x:
        out = b[0] * v + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
        x2, x1, y2, y1 = x1, v, y1, out
        y.append(out)
    return y


def loudness_lufs(x):
    """BS.1770 loudness of a steady recording, one channel: K-weighted mean square, the filters'
    first 100 ms left out (no gating: the noise never pauses)."""
    y = biquad_run(biquad_run(x, *K_PRE), *K_RLB)[BLOCK:]
    return -0.691 + 10 * math.log10(sum(v * v for v in y) / len(y))


def recorded(sound, seconds, skip=0.5):
    """`seconds` of what is recorded from now on, after `skip` seconds (the way through the graph)."""
    sound.skip_to_now()
    start = sound.read_at + int(skip * RATE)
    end = start + int(seconds * RATE)
    wait_for("recorded sound", lambda: len(sound.samples) >= end * 4, timeout=seconds + skip + 10)
    with sound.lock:
        data = bytes(sound.samples[start * 4:end * 4])
    return struct.unpack("<%df" % (end - start), data)


def case_ab(stack):
    """Pink noise, a correction-like curve (preamp -6 dB, bass and treble up): unmatched, A and B
    differ as the curves predict (within 0.5 LU); matched, they measure within 0.5 LU of each other;
    the state stays the user's."""
    host = Host(stack)
    curve = [3, 3, 2, 0, 0, 0, 0, 0, 1, 2]
    host.client("curve", *map(str, curve))
    host.client("preamp", "-6")
    sound = Sound(stack, play=False)
    noise = stack.spawn(["sox", "-q", "-n", "-r", str(RATE), "-c", "1", "-b", "32", "-e", "floating-point",
                         "-t", "raw", "-", "synth", "600", "pinknoise", "vol", "0.1"], "sox", stdout=subprocess.PIPE)
    sound.players.append(stack.spawn(["pw-cat", "--playback", "--target", "orvatone.eq", "--format", "f32",
                                      "--rate", str(RATE), "--channels", "1", "-"], "play", stdin=noise.stdout))
    noise.stdout.close()
    wait_for("the noise in the recording", lambda: loudness_lufs(recorded(sound, 0.3, 0)) > -50, timeout=20)
    state = host.api("GET", "/api/state")
    hz = sorted(stack.gains())
    playing_a = lambda: [stack.gains()[f] for f in hz] == [2.0 * l for l in curve]
    playing_b = lambda: set(stack.gains().values()) == {0.0}

    def measure(args, plays, preamp):
        answer = json.loads(host.client("--json", "ab", *args))
        wait_for("the switch " + " ".join(args), lambda: plays() and abs(stack.preamp() - preamp(answer)) < 0.01)
        return answer, loudness_lufs(recorded(sound, 4))

    answer, a_as_set = measure(["on", "--unmatched"], playing_a, lambda a: -6)
    difference = answer["differenceLu"]
    assert abs(difference) > 3, answer
    _, b_as_is = measure(["off", "--unmatched"], playing_b, lambda a: 0)
    close(a_as_set - b_as_is, difference, 0.5, "A - B unmatched (LU)")
    answer, b_matched = measure(["off"], playing_b, lambda a: a["gainDb"])
    assert answer["matched"] and answer["playing"] == "B", answer
    _, a_matched = measure(["toggle"], playing_a, lambda a: -6 + a["gainDb"])
    close(a_matched - b_matched, 0.0, 0.5, "A - B matched (LU)")
    assert host.api("GET", "/api/state") == state
    sound.stop_playing()
    host.stop()


def case_abx(stack):
    """An ABX session of 16 driven by the client: the score and probability follow from the trials listed
    at the end, and what the WebSocket, the client and the state replies say during a trial is the same
    whichever X was."""
    host = Host(stack)
    host.client("curve", "3", "3", "2", "0", "0", "0", "0", "0", "1", "2")
    host.client("preamp", "-6")
    ws = ws_connect(host.web_port)
    ws_message(ws)  # the state on connecting
    started = json.loads(host.client("--json", "abx", "start"))
    assert started == {"running": True, "trials": 16, "trial": 1, "playing": None}, started
    ws_message(ws)
    seen = []
    for trial in range(16):
        said = []
        for which in ("A", "B", "X", "B", "X"):
            said.append(host.client("--json", "abx", "play", which))
            said.append(ws_message(ws))
        said.append(json.dumps(host.api("GET", "/api/state")))
        said.append(json.dumps(host.levels()))
        said.append(host.client("abx"))
        answer = host.client("--json", "abx", "answer", "A")
        said.append(answer)
        said.append(ws_message(ws))
        # The trials' numbers aside (this one's, and the next one's after the answer).
        seen.append([re.sub(r'"trial": ?\d+|trial \d+ of', "TRIAL", x) for x in said])
    end = json.loads(answer)
    assert not end["running"] and len(end["results"]) == 16, end
    xs = [r["x"] for r in end["results"]]
    assert all(r["answer"] == "A" for r in end["results"]), end
    score = xs.count("A")
    assert end["score"] == score, end
    probability = sum(math.comb(16, k) for k in range(score, 17)) / 2 ** 16
    close(end["probability"], probability, 1e-6, "probability of %d of 16 by guessing" % score)
    shown = host.client("abx")
    assert ("score %d of 16" % score) in shown, shown
    # Every trial but the last said the same, X being A or B.
    log("  X: " + "".join(xs))
    for trial in range(1, 15):
        assert seen[trial] == seen[0], "trial %d (X %s) said otherwise than trial 1 (X %s): %r / %r" % (
            trial + 1, xs[trial], xs[0], seen[trial], seen[0])
    ws.close()
    host.stop()


def case_no_pipewire(stack):
    """Without PipeWire the host exits 1 and says what is missing."""
    appdata = os.path.join(stack.root, "appdata")
    os.makedirs(os.path.join(appdata, "OrvatoneServer"))
    with open(os.path.join(appdata, "OrvatoneServer", "OrvatoneServer.ini"), "w") as f:
        f.write("[Setup]\nPort=%d\nWebPort=0\n" % free_port())
    out = subprocess.run([HOST_BIN, "--equalizer", "pipewire"], env=dict(stack.env, APPDATA=appdata),
                         capture_output=True, text=True, timeout=30)
    assert out.returncode == 1, out
    assert "no PipeWire server" in out.stderr, out.stderr
    log("  " + out.stderr.strip().replace("\n", "\n  "))


CASES = {
    "tones": (case_tones, True),
    "preset": (case_preset_and_restart_of_the_host, True),
    "outside": (case_outside_change, True),
    "restart": (case_pipewire_restart, True),
    "default_switch": (case_default_switch, TWO_SINKS),
    "fixed_output": (case_fixed_output, TWO_SINKS),
    "rules": (case_rules_follow_playing, TWO_SINKS),
    "rules_restart": (case_rules_after_pipewire_restart, True),
    "import": (case_import, True),
    "client_preamp": (case_client_preamp_and_db, True),
    "correction": (case_correction, True),
    "correction_per_output": (case_correction_per_output, TWO_SINKS),
    "ab": (case_ab, True),
    "abx": (case_abx, True),
    "correction_headroom": (case_correction_headroom, True),
    "no_pipewire": (case_no_pipewire, False),
}


def main():
    global HOST_BIN, CLIENT_BIN
    HOST_BIN, CLIENT_BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    names = sys.argv[3:] or list(CASES)
    failed = []
    for name in names:
        run, with_stack = CASES[name]
        root = tempfile.mkdtemp(prefix="orvatone-pw-")
        stack = Stack(root)
        log("== " + name + ": " + run.__doc__)
        started = time.monotonic()
        try:
            if with_stack:
                stack.start(*(() if with_stack is True else (with_stack,)))
            run(stack)
            log("   ok (%.1f s)" % (time.monotonic() - started))
        except Exception as e:  # noqa: BLE001 - every failure is reported, then the next case runs
            failed.append(name)
            log("   FAILED: %r" % e)
            for logname in ("host", "pipewire", "wireplumber", "watch"):
                path = os.path.join(root, logname + ".log")
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        log("   --- %s.log\n%s" % (logname, f.read()[-3000:]))
        finally:
            stack.stop()
            shutil.rmtree(root, ignore_errors=True)
    if failed:
        log("failed: " + " ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
