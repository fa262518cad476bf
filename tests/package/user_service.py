#!/usr/bin/env python3
"""The installed host started as its systemd user unit starts it, answering the installed client.

  user_service.py WORKDIR EXECSTART...

EXECSTART is the unit's ExecStart= command line. It runs in a private PipeWire stack (a
session bus, PipeWire with a null sink, WirePlumber: tests/pipewire/real_sound.py's) under a
home of its own in WORKDIR, with the settings there naming free ports, as a user's session
would run it; without PipeWire on the machine it says so and runs the same program on the
simulated card. Checks the client (get, set, a preset saved), the equalizer's gain in
PipeWire, the bash completion of preset names against the running host and the menu entry's
address; a SIGTERM ends the host with status 0. The user's settings, presets and curve stay
in WORKDIR/home/config for the removal checks.
"""
import json
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pipewire"))
from real_sound import Stack, free_port, wait_for  # noqa: E402

CLIENT = "/usr/bin/orvatone"
OPEN_PAGE = "/usr/lib/orvatone/orvatone-open-page"


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok: " + what, flush=True)


def run(args, env, **kw):
    out = subprocess.run(args, env=env, capture_output=True, text=True, timeout=20, **kw)
    return out


def bash_complete(env, line):
    """What the installed bash completion offers for the last word of `line`."""
    script = (
        'source /usr/share/bash-completion/bash_completion\n'
        '__load_completion orvatone || exit 3\n'
        'COMP_LINE=$1; COMP_POINT=${#COMP_LINE}\n'
        'read -r -a COMP_WORDS <<<"$COMP_LINE"\n'
        '[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")\n'
        'COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n'
        '_orvatone orvatone "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"\n'
        'printf "%s\\n" "${COMPREPLY[@]}"\n')
    out = run(["bash", "-c", script, "complete", line], env)
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def main():
    work, command = sys.argv[1], sys.argv[2:]
    stack = Stack(os.path.join(work, "session"))
    pipewire = all(shutil.which(tool) for tool in ("pipewire", "wireplumber", "dbus-daemon", "pw-cli"))
    if not pipewire:
        print("note: no PipeWire here (pipewire, wireplumber, dbus-daemon, pw-cli): the host runs "
              "on the simulated card instead of --equalizer pipewire", flush=True)
        command = [arg for arg in command if arg not in ("--equalizer", "pipewire")]
    port, web_port = free_port(), free_port()
    settings = os.path.join(stack.env["XDG_CONFIG_HOME"], "OrvatoneServer")
    os.makedirs(settings)
    with open(os.path.join(settings, "OrvatoneServer.ini"), "w") as f:
        f.write("[Setup]\nPort=%d\nWebPort=%d\n" % (port, web_port))
    env = dict(stack.env)
    env.pop("APPDATA", None)  # a user session has none: the settings come from XDG_CONFIG_HOME
    try:
        if pipewire:
            stack.start()
        host = stack.spawn(command, "host", env=env)
        log = os.path.join(stack.root, "host.log")

        def output():
            with open(log, errors="replace") as f:
                return f.read()

        wait_for("the host to listen", lambda: "Listening on port" in output() or host.poll() is not None)
        check(host.poll() is None, "%s serves (port %d, web %d)" % (" ".join(command), port, web_port))
        client = [CLIENT, "--port", str(port), "--web-port", str(web_port)]
        out = run(client + ["--json", "get", "1k"], env)
        check(out.returncode == 0 and json.loads(out.stdout).get("level") == 0,
              "orvatone get 1k answers level 0: " + out.stdout.strip() + out.stderr.strip())
        out = run(client + ["set", "1k=2"], env)
        check(out.returncode == 0, "orvatone set 1k=2")
        if pipewire:
            check(wait_for("the gain in PipeWire", lambda: (stack.gains() or {}).get(1000) == 4.0),
                  "PipeWire's orvatone.eq has eq_1000:Gain 4 dB (2 levels of 2 dB)")
            check("Orvatone Equalizer" in run(["wpctl", "status"], env).stdout,
                  "wpctl status lists the Orvatone Equalizer")
        out = run(client + ["preset", "save", "Late Night"], env)
        check(out.returncode == 0, "orvatone preset save 'Late Night'")
        check(bash_complete(env, "orvatone pres") == ["preset"], "bash completes 'orvatone pres' to preset")
        check(bash_complete(env, "orvatone prea") == ["preamp"], "bash completes 'orvatone prea' to preamp")
        offered = bash_complete(env, "orvatone --port %d --web-port %d preset apply La" % (port, web_port))
        check(offered == ["Late\\ Night"], "bash completes preset names from the running host: %s" % offered)
        check(bash_complete(env, "orvatone set 1k=-") == ["1k=-5", "1k=-4", "1k=-3", "1k=-2", "1k=-1"],
              "bash completes levels after set 1k=")
        out = run([OPEN_PAGE, "--print"], env)
        check(out.stdout.strip() == "http://localhost:%d/" % web_port,
              "the menu entry opens http://localhost:%d/ (the user's WebPort): %s" % (web_port, out.stdout.strip()))
        host.send_signal(signal.SIGTERM)
        check(host.wait(timeout=15) == 0, "SIGTERM (systemctl --user stop) ends the host with status 0")
        for name in ("OrvatoneServer.ini", "presets.json") + (("pipewire-curve.ini",) if pipewire else ()):
            check(os.path.exists(os.path.join(settings, name)), "the user's %s is in ~/.config/OrvatoneServer" % name)
    except BaseException:
        for name in ("host", "pipewire", "wireplumber"):
            path = os.path.join(stack.root, name + ".log")
            if os.path.exists(path):
                print("== " + path + "\n" + open(path, errors="replace").read()[-3000:], file=sys.stderr)
        raise
    finally:
        stack.stop()


if __name__ == "__main__":
    main()
