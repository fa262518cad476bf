#!/usr/bin/env python3
"""From an MQTT publish on a band's command topic to the line protocol's state showing it.

  bench/mqtt_latency.py HOST_BINARY [RUNS]

Starts a private mosquitto on a free loopback port and the Linux host on its simulated card
with [MQTT] pointing at it, then RUNS times (default 100): publishes a new level for 1 kHz on
the topic its discovery config names and asks the line protocol (`1`, on one open
connection) until its state shows that level; also when the band's retained state arrived
back on MQTT; then the same changes as line commands (`3 1000 LEVEL`), which wait for the
same drive of the simulated card, so the difference is what MQTT adds. Prints the median and the 90th percentile of both. Not part of the test command:
the machine is shared, the figures are for the notes.
"""
import json
import os
import pwd
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as paho


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(0.01)


def main():
    host_bin = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    root = tempfile.mkdtemp(prefix="orv-mqtt-bench-")
    procs = []
    try:
        broker_port, line_port, web_port = free_port(), free_port(), free_port()
        with open(os.path.join(root, "mosquitto.conf"), "w") as f:
            # set_tcp_nodelay: as a broker for interactive use should be set up; without it each
            # small message waits out Nagle and the delayed ack (40 ms).
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\nset_tcp_nodelay true\nuser %s\n"
                    % (broker_port, pwd.getpwuid(os.getuid()).pw_name))
        procs.append(subprocess.Popen(["mosquitto", "-c", os.path.join(root, "mosquitto.conf")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        folder = os.path.join(root, "appdata", "OrvatoneServer")
        os.makedirs(folder)
        with open(os.path.join(folder, "OrvatoneServer.ini"), "w") as f:
            f.write("[Setup]\nPort=%d\nWebPort=%d\n[MQTT]\nEnabled=1\nHost=127.0.0.1\nPort=%d\n"
                    % (line_port, web_port, broker_port))
        log = open(os.path.join(root, "host.log"), "wb")
        procs.append(subprocess.Popen([host_bin], env=dict(os.environ, APPDATA=os.path.join(root, "appdata")),
                                      stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))

        lock = threading.Lock()
        last = {}
        arrived = {}  # topic -> (payload, time)
        client = paho.Client(client_id="bench", clean_session=True)

        def on_message(c, u, message):
            now = time.perf_counter()
            with lock:
                last[message.topic] = message.payload.decode()
                arrived[message.topic] = (message.payload.decode(), now)

        client.on_message = on_message
        client.on_connect = lambda c, u, f, rc: c.subscribe([("homeassistant/#", 0), ("orvatone/#", 0)])
        wait_for("the broker", lambda: subprocess.run(["mosquitto_pub", "-p", str(broker_port), "-t", "x", "-m", "x"],
                                                      capture_output=True).returncode == 0 if shutil.which("mosquitto_pub")
                 else True)
        client.connect("127.0.0.1", broker_port, 30)
        client.loop_start()

        def band_config():
            with lock:
                for topic, payload in last.items():
                    if topic.startswith("homeassistant/number/") and topic.endswith("/band_1000/config"):
                        return json.loads(payload)
            return None

        wait_for("the 1 kHz number's config", band_config)
        config = band_config()
        command, state = config["command_topic"], config["state_topic"]

        line = socket.create_connection(("127.0.0.1", line_port), timeout=10)
        reader = line.makefile("rb")
        assert reader.readline().strip() == b"200 Welcome"

        def level_1k():
            line.sendall(b"1\n")
            lines = []
            while True:
                text = reader.readline().strip().decode()
                if text == ".":
                    break
                lines.append(text)
            return int(lines[1 + 5])

        to_line, to_state = [], []
        for i in range(runs):
            level = (i % 5) + 1 if i % 2 == 0 else -((i % 5) + 1)
            t0 = time.perf_counter()
            client.publish(command, str(level))
            while level_1k() != level:
                pass
            to_line.append(time.perf_counter() - t0)
            wait_for("the state", lambda: arrived.get(state, ("", 0))[0] == str(level))
            to_state.append(arrived[state][1] - t0)

        # The same changes through the line protocol itself: the drive of the simulated card,
        # which any source waits for; the difference is what MQTT adds.
        direct = []
        for i in range(runs):
            level = (i % 5) + 1 if i % 2 == 0 else -((i % 5) + 1)
            t0 = time.perf_counter()
            line.sendall(b"3 1000 %d\n" % level)
            while reader.readline().strip() != b".":
                pass
            direct.append(time.perf_counter() - t0)

        def summary(values):
            ms = sorted(v * 1000 for v in values)
            return "median %.2f ms, p90 %.2f ms, min %.2f ms" % (statistics.median(ms), ms[int(len(ms) * 0.9) - 1], ms[0])

        print("MQTT publish -> line protocol state (%d runs): %s" % (runs, summary(to_line)))
        print("MQTT publish -> the number's state on MQTT (%d runs): %s" % (runs, summary(to_state)))
        print("line protocol 3 1000 LEVEL -> its answer (%d runs, the same changes): %s" % (runs, summary(direct)))
        client.loop_stop()
        client.disconnect()
    finally:
        for proc in reversed(procs):
            proc.terminate()
            proc.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
