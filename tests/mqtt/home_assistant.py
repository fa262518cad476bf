#!/usr/bin/env python3
"""Home Assistant over MQTT, against a real broker (Debian's mosquitto).

  home_assistant.py HOST_BINARY [CASE...]

Each case starts a private broker on a free loopback port (logins required: a password file
made with mosquitto_passwd, no anonymous clients) and the Linux host on its simulated card,
with [MQTT] pointing at that broker. A small client plays Home Assistant: it reads the
retained discovery configs and uses the topics they name. Every process started is stopped.
"""
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as paho

SANITIZER = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:|WARNING: ThreadSanitizer")
HOST_BIN = None
KEEP_ALIVE = 5  # seconds, the least the client library takes: the last will is due within 1.5 times this
HOST_USER, HOST_PASSWORD = "orvatone", "eq-secret-1"
HA_USER, HA_PASSWORD = "homeassistant", "ha-secret-2"
PREFIX = "homeassistant"
BANDS = [30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000]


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
        time.sleep(0.02)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """mosquitto on a loopback port with logins from a password file."""

    def __init__(self, root, port=None, tls=None):
        self.root = root
        self.port = port or free_port()
        self.tls_port = free_port() if tls else None
        self.passwords = os.path.join(root, "passwords")
        if not os.path.exists(self.passwords):
            for i, (user, password) in enumerate(((HOST_USER, HOST_PASSWORD), (HA_USER, HA_PASSWORD))):
                subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if i == 0 else []) + [self.passwords, user, password],
                               check=True, capture_output=True)
            os.chmod(self.passwords, 0o600)
        self.config = os.path.join(root, "mosquitto.conf")
        with open(self.config, "w") as f:
            # Run as root, mosquitto would turn into the user "mosquitto", who cannot read our folder.
            f.write("listener %d 127.0.0.1\nallow_anonymous false\npassword_file %s\npersistence false\n"
                    "log_dest file %s\nlog_type all\nconnection_messages true\nuser %s\n"
                    % (self.port, self.passwords, os.path.join(root, "broker.log"), pwd.getpwuid(os.getuid()).pw_name))
            if tls:
                # A second listener, with TLS; the plain one stays for the Home Assistant client.
                f.write("listener %d 127.0.0.1\ncafile %s\ncertfile %s\nkeyfile %s\n"
                        % (self.tls_port, tls["ca"], tls["cert"], tls["key"]))
        self.log = os.path.join(root, "broker.log")
        self.proc = subprocess.Popen(["mosquitto", "-c", self.config], stdout=open(self.log + ".out", "ab"),
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        wait_for("the broker to listen", self.listening)

    def listening(self):
        assert self.proc.poll() is None, "broker exited: " + self.output()
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def output(self):
        text = ""
        for path in (self.log + ".out", self.log):
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    text += f.read()
        return text

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


class HomeAssistant:
    """What Home Assistant does with the device: it remembers the last message of every topic
    under the discovery prefix and orvatone/, and publishes to the topics the configs name."""

    def __init__(self, broker, user=HA_USER, password=HA_PASSWORD):
        self.lock = threading.Lock()
        self.last = {}      # topic -> payload (the latest)
        self.heard = []     # (topic, payload, retain), in order
        self.client = paho.Client(client_id="ha-%d" % os.getpid(), clean_session=True)
        self.client.username_pw_set(user, password)
        self.client.on_message = self.on_message
        self.connected = threading.Event()
        self.client.on_connect = lambda c, u, f, rc: (c.subscribe([(PREFIX + "/#", 0), ("orvatone/#", 0)]),
                                                      self.connected.set()) if rc == 0 else None
        self.client.connect("127.0.0.1", broker.port, 30)
        self.client.loop_start()
        assert self.connected.wait(10), "the Home Assistant client could not connect"

    def on_message(self, client, userdata, message):
        with self.lock:
            payload = message.payload.decode()
            self.heard.append((message.topic, payload, message.retain))
            if payload:
                self.last[message.topic] = payload
            else:
                self.last.pop(message.topic, None)  # an empty retained config removes the entity

    def get(self, topic):
        with self.lock:
            return self.last.get(topic)

    def configs(self):
        with self.lock:
            return {t: json.loads(p) for t, p in self.last.items() if t.startswith(PREFIX + "/") and t.endswith("/config")}

    def entity(self, component, object_suffix):
        """The config of the one entity of `component` whose object id ends in `object_suffix`."""
        def find():
            for topic, config in self.configs().items():
                if topic.split("/")[1] == component and config["unique_id"].endswith("_" + object_suffix):
                    return config
            return None
        return wait_for("the %s %s config" % (component, object_suffix), find)

    def publish(self, topic, payload):
        self.client.publish(topic, payload, qos=1).wait_for_publish()

    def clear(self):
        with self.lock:
            self.heard.clear()
            self.last.clear()

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()


class Host:
    """The Linux host on its simulated card, with [MQTT] set to `mqtt` (a dict of keys)."""

    def __init__(self, root, name, mqtt, password=HOST_PASSWORD, presets=None, password_mode=0o600):
        self.root = os.path.join(root, name)
        self.port, self.web_port = free_port(), free_port()
        folder = os.path.join(self.root, "appdata", "OrvatoneServer")
        os.makedirs(folder)
        with open(os.path.join(folder, "OrvatoneServer.ini"), "w") as f:
            f.write("[Setup]\nPort=%d\nWebPort=%d\n[MQTT]\n" % (self.port, self.web_port))
            for key, value in mqtt.items():
                f.write("%s=%s\n" % (key, value))
        if password is not None:
            path = os.path.join(folder, "mqtt-password")
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.write(fd, (password + "\n").encode())
            os.close(fd)
            os.chmod(path, password_mode)
        if presets:
            with open(os.path.join(folder, "presets.json"), "w") as f:
                json.dump({"presets": [{"name": n, "levels": l} for n, l in presets]}, f)
        self.log = os.path.join(self.root, "host.log")
        env = dict(os.environ, APPDATA=os.path.join(self.root, "appdata"), ORVATONE_SIM="step=4")
        self.proc = subprocess.Popen([HOST_BIN], env=env, stdout=open(self.log, "ab"), stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        wait_for("the host to serve", lambda: "Web remote on port" in self.output() or self.proc.poll() is not None)
        assert self.proc.poll() is None, "host exited: " + self.output()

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
        reply = self.send(line)
        assert len(reply) == 11, reply
        return [int(level) for level in reply[1:]]

    def api(self, method, path, body=None):
        """One request to the web remote: (status, JSON or None)."""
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
        status = int(head.split(b" ")[1])
        return status, (json.loads(body) if body.strip() else None)

    def threads(self):
        names = []
        for task in os.listdir("/proc/%d/task" % self.proc.pid):
            with open("/proc/%d/task/%s/comm" % (self.proc.pid, task)) as f:
                names.append(f.read().strip())
        return names

    def connections_to(self, port):
        """The host's TCP sockets whose far end is `port` on loopback."""
        inodes = set()
        fd_dir = "/proc/%d/fd" % self.proc.pid
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        found = 0
        with open("/proc/%d/net/tcp" % self.proc.pid) as f:
            for row in f.readlines()[1:]:
                fields = row.split()
                remote_port = int(fields[2].split(":")[1], 16)
                if remote_port == port and fields[9] in inodes:
                    found += 1
        return found

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=10)

    def stop(self):
        if self.proc.poll() is not None:
            return self.output()
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=20)
        output = self.output()
        assert rc == 0, "host exit status %d: %s" % (rc, output)
        assert not SANITIZER.search(output), output
        assert HOST_PASSWORD not in output, "the password was logged"
        return output


def host_mqtt(broker, **more):
    settings = {"Enabled": 1, "Host": "127.0.0.1", "Port": broker.port, "User": HOST_USER, "KeepAlive": KEEP_ALIVE}
    settings.update(more)
    return settings


FILMS = [2, 1, 0, 0, -1, 0, 1, 2, 3, 3]


def case_discovery_and_commands(root, procs):
    """The configs name the topics; the select, a number and the button act through the door;
    changes from the line protocol and the web remote reach the states."""
    broker = Broker(root)
    procs.append(broker)
    host = Host(root, "host", host_mqtt(broker), presets=[("Films", FILMS)])
    procs.append(host)
    ha = HomeAssistant(broker)
    procs.append(ha)

    select = ha.entity("select", "preset")
    device = select["device"]
    assert device["model"] == "Orvatone" and device["hw_version"] == "Asus Xonar D2X", device
    assert device["sw_version"] and device["name"], device
    availability = select["availability"][0]["topic"]
    wait_for("online", lambda: ha.get(availability) == "online")
    assert select["options"] == ["Films"], select
    numbers = {int(c["command_topic"].split("/")[-2]): c for c in ha.configs().values() if "band" in c["unique_id"]}
    assert sorted(numbers) == BANDS, numbers.keys()
    assert numbers[1000]["min"] == -5 and numbers[1000]["max"] == 5, numbers[1000]
    for kind, suffix in (("button", "reset"), ("switch", "automatic"), ("sensor", "why")):
        ha.entity(kind, suffix)

    # The select's command applies the preset: the line protocol shows its levels, the select its name.
    ha.publish(select["command_topic"], "Films")
    wait_for("the preset's levels on the line protocol", lambda: host.levels() == FILMS)
    wait_for("the select's state", lambda: ha.get(select["state_topic"]) == "Films")

    # An unknown preset changes nothing, and the select is told again what is on.
    heard = len(ha.heard)
    ha.publish(select["command_topic"], "No such preset")
    wait_for("the select's state told again",
             lambda: any(t == select["state_topic"] and p == "Films" for t, p, r in ha.heard[heard:]))
    assert host.levels() == FILMS

    # A number sets its band.
    ha.publish(numbers[250]["command_topic"], "4")
    wait_for("250 Hz at 4", lambda: host.levels()[3] == 4)
    wait_for("no preset matches", lambda: ha.get(select["state_topic"]) == "None")

    # A band changed on the line protocol reaches its number's state.
    host.send("3 8000 -3")
    wait_for("8 kHz's state", lambda: ha.get(numbers[8000]["state_topic"]) == "-3")

    # Reset.
    ha.publish(ha.entity("button", "reset")["command_topic"], "PRESS")
    wait_for("every band at 0", lambda: host.levels() == [0] * 10)
    wait_for("the numbers at 0", lambda: all(ha.get(numbers[b]["state_topic"]) == "0" for b in BANDS))

    # A preset saved on the web remote appears among the select's options.
    status, _ = host.api("PUT", "/api/presets/Late%20night", {"levels": [0, 0, 0, 0, 0, 0, 0, -1, -2, -3]})
    assert status == 200, status
    wait_for("the new preset among the options",
             lambda: ha.entity("select", "preset")["options"] == ["Films", "Late night"])
    status, _ = host.api("POST", "/api/presets/Films/rename", {"name": "Movies"})
    assert status == 200, status
    wait_for("the renamed preset", lambda: ha.entity("select", "preset")["options"] == ["Late night", "Movies"])

    # The automatic presets' switch.
    switch = ha.entity("switch", "automatic")
    ha.publish(switch["command_topic"], "ON")
    wait_for("the switch on", lambda: ha.get(switch["state_topic"]) == "ON")
    status, rules = host.api("GET", "/api/rules")
    assert status == 200 and rules["enabled"] is True, rules

    # The headphone correction's switch, where the equalizer applies corrections: it turns
    # the correction off as the web route does, and follows a change made on the web.
    status, correction = host.api("GET", "/api/correction")
    assert status == 200, status
    log("correction mode:", correction["mode"])
    if correction["mode"] is not None:
        switch = ha.entity("switch", "correction")
        assert switch["name"] == "Headphone correction", switch
        wait_for("the correction's switch on", lambda: ha.get(switch["state_topic"]) == "ON")
        ha.publish(switch["command_topic"], "OFF")
        wait_for("the correction off on the web",
                 lambda: host.api("GET", "/api/correction")[1]["on"] is False)
        wait_for("the correction's switch off", lambda: ha.get(switch["state_topic"]) == "OFF")
        status, _ = host.api("POST", "/api/correction/on")
        assert status == 200, status
        wait_for("the correction's switch on again", lambda: ha.get(switch["state_topic"]) == "ON")
    else:
        assert not any(c["unique_id"].endswith("_correction") for c in ha.configs().values())

    # Home Assistant announcing itself brings the configs and states again (sent now, not
    # the broker's retained copies).
    ha.clear()
    ha.publish(PREFIX + "/status", "online")
    wait_for("the configs again", lambda: any(t == PREFIX + "/select/" + availability.split("/")[1] + "/preset/config"
                                               and not r for t, p, r in ha.heard))
    wait_for("the states again", lambda: ha.get(numbers[1000]["state_topic"]) == "0")

    # A clean stop leaves "offline".
    output = host.stop()
    wait_for("offline after a clean stop", lambda: ha.get(availability) == "offline")
    assert output.count("MQTT: connected") == 1, output


def case_retained_command_ignored(root, procs):
    """A command the broker kept (retained) is an old wish: not applied when the program
    subscribes; the commands sent now are."""
    broker = Broker(root)
    procs.append(broker)
    ha = HomeAssistant(broker)
    procs.append(ha)
    node = socket.gethostname().split(".")[0].lower()
    node = "".join(c if c.isalnum() or c in "-_" else "_" for c in node)
    ha.client.publish("orvatone/%s/band/60/set" % node, "5", qos=1, retain=True).wait_for_publish()
    host = Host(root, "host", host_mqtt(broker))
    procs.append(host)
    number = ha.entity("number", "band_120")
    wait_for("online", lambda: ha.get(number["availability"][0]["topic"]) == "online")
    # Sent after the retained one reached the program (it came with the subscription): once
    # this one is on the card, the retained one would have been too.
    ha.publish(number["command_topic"], "1")
    wait_for("120 Hz at 1", lambda: host.levels()[2] == 1)
    assert host.levels()[1] == 0, host.levels()
    host.stop()


def case_kill_and_broker_restart(root, procs):
    """The last will after SIGKILL; back online with the configs after the broker restarts."""
    broker = Broker(root)
    procs.append(broker)
    host = Host(root, "host", host_mqtt(broker))
    procs.append(host)
    ha = HomeAssistant(broker)
    procs.append(ha)
    reset = ha.entity("button", "reset")
    availability = reset["availability"][0]["topic"]
    wait_for("online", lambda: ha.get(availability) == "online")

    # The broker restarts (nothing kept: persistence is off), the program comes back with
    # everything within 10 s.
    ha.stop()
    procs.remove(ha)
    broker.stop()
    procs.remove(broker)
    broker = Broker(root, port=broker.port)
    procs.append(broker)
    restarted = time.monotonic()
    ha = HomeAssistant(broker)
    procs.append(ha)
    wait_for("online again", lambda: ha.get(availability) == "online", timeout=10)
    wait_for("the configs again", lambda: ha.entity("button", "reset"), timeout=10 - (time.monotonic() - restarted))
    wait_for("a band's state again", lambda: ha.get("orvatone/%s/band/1000/state" % availability.split("/")[1]),
             timeout=10)
    assert host.levels() == [0] * 10  # the line protocol went on serving
    wait_for("the loss told once", lambda: "MQTT: lost the connection" in host.output())

    host.kill()
    procs.remove(host)
    wait_for("offline after SIGKILL", lambda: ha.get(availability) == "offline", timeout=KEEP_ALIVE * 1.5 + 2)


def case_wrong_password(root, procs):
    """A refused login is one clear line, retried quietly; the line protocol and the web go on."""
    broker = Broker(root)
    procs.append(broker)
    host = Host(root, "host", host_mqtt(broker), password="not-the-password")
    procs.append(host)
    # Three refusals seen by the broker: the first and two retries.
    wait_for("three refused logins", lambda: broker.output().count("not authorised") >= 3, timeout=30)
    output = host.output()
    refusals = [l for l in output.splitlines() if l.startswith("MQTT:")]
    assert len(refusals) == 1, refusals
    assert "refused the login of user " + HOST_USER in refusals[0], refusals
    assert "not-the-password" not in output
    assert host.levels("3 1000 2")[5] == 2
    status, state = host.api("GET", "/api/state")
    assert status == 200 and state["bands"][5] == {"hz": 1000, "level": 2}, (status, state)
    host.stop()


def case_password_file_readable_by_others(root, procs):
    """A password file others may read is refused in one message, and nothing connects."""
    broker = Broker(root)
    procs.append(broker)
    host = Host(root, "host", host_mqtt(broker), password_mode=0o644)
    procs.append(host)
    wait_for("the refusal", lambda: "chmod 600" in host.output())
    lines = [l for l in host.output().splitlines() if "MQTT" in l]
    assert len(lines) == 1, lines
    assert "orvatone-mqtt" not in host.threads(), host.threads()
    assert host.connections_to(broker.port) == 0
    assert host.levels() == [0] * 10
    host.stop()


def case_off_starts_nothing(root, procs):
    """[MQTT] Enabled=0 with a broker named: no thread and no socket of it; the same settings
    with Enabled=1 show both, so the checks can see them."""
    broker = Broker(root)
    procs.append(broker)
    on = Host(root, "on", host_mqtt(broker))
    procs.append(on)
    wait_for("the connection", lambda: "MQTT: connected" in on.output())
    assert "orvatone-mqtt" in on.threads(), on.threads()
    assert on.connections_to(broker.port) == 1
    off = Host(root, "off", host_mqtt(broker, Enabled=0))
    procs.append(off)
    assert off.levels() == [0] * 10
    assert "orvatone-mqtt" not in off.threads(), off.threads()
    assert off.connections_to(broker.port) == 0
    assert len(off.threads()) == len(on.threads()) - 1, (off.threads(), on.threads())
    assert "MQTT" not in off.stop()
    on.stop()


def make_certificates(root, name):
    """A CA of its own and a certificate for localhost signed by it: {"ca", "cert", "key"}."""
    folder = os.path.join(root, name)
    os.makedirs(folder)
    files = {k: os.path.join(folder, k + ".pem") for k in ("ca", "ca-key", "cert", "key", "csr")}
    run = lambda *args: subprocess.run(["openssl"] + list(args), check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA " + name,
        "-keyout", files["ca-key"], "-out", files["ca"])
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", files["key"], "-out", files["csr"])
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    run("x509", "-req", "-in", files["csr"], "-CA", files["ca"], "-CAkey", files["ca-key"], "-CAcreateserial",
        "-days", "2", "-extfile", ext, "-out", files["cert"])
    return files


def case_tls(root, procs):
    """TLS with a CA file: the broker's certificate checked against it; one from another CA is
    refused, in one line, and the rest goes on."""
    good = make_certificates(root, "good")
    other = make_certificates(root, "other")
    broker = Broker(root, tls=good)
    procs.append(broker)
    host = Host(root, "host", host_mqtt(broker, Host="localhost", Port=broker.tls_port, TLS=1, CAFile=good["ca"]))
    procs.append(host)
    ha = HomeAssistant(broker)
    procs.append(ha)
    reset = ha.entity("button", "reset")
    wait_for("online over TLS", lambda: ha.get(reset["availability"][0]["topic"]) == "online")
    assert "MQTT: connected to localhost:%d" % broker.tls_port in host.output()
    host.stop()

    wrong = Host(root, "wrong", host_mqtt(broker, Host="localhost", Port=broker.tls_port, TLS=1, CAFile=other["ca"]))
    procs.append(wrong)
    wait_for("two refused handshakes", lambda: broker.output().count("OpenSSL Error") >= 2, timeout=30)
    lines = [l for l in wrong.output().splitlines() if l.startswith("MQTT:")]
    assert len(lines) == 1 and "TLS" in lines[0], lines
    log("   ", lines[0])
    assert wrong.levels() == [0] * 10
    wrong.stop()


CASES = [case_discovery_and_commands, case_retained_command_ignored, case_kill_and_broker_restart, case_wrong_password,
         case_password_file_readable_by_others, case_off_starts_nothing, case_tls]


def main():
    global HOST_BIN
    HOST_BIN = os.path.abspath(sys.argv[1])
    wanted = sys.argv[2:]
    failed = []
    for case in CASES:
        if wanted and not any(w in case.__name__ for w in wanted):
            continue
        root = tempfile.mkdtemp(prefix="orv-mqtt-")
        procs = []
        log("--", case.__name__)
        try:
            case(root, procs)
            log("ok", case.__name__)
        except Exception as e:  # noqa: BLE001 - every case reports, then the rest run
            failed.append(case.__name__)
            log("FAILED", case.__name__, repr(e))
            for name in ("broker.log", "host/host.log"):
                path = os.path.join(root, name)
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        log("----", name, "\n" + f.read()[-4000:])
        finally:
            for proc in reversed(procs):
                try:
                    if isinstance(proc, Host):
                        if proc.proc.poll() is None:
                            proc.proc.kill()
                            proc.proc.wait(timeout=10)
                    else:
                        proc.stop()
                except Exception:  # noqa: BLE001
                    pass
            if not failed or failed[-1] != case.__name__:
                shutil.rmtree(root, ignore_errors=True)
    if failed:
        log("failed:", " ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
