#!/usr/bin/env python3
"""Writes THIRD-PARTY.txt: the licences of the third-party code inside the programs and the
page, taken from the Debian packages they are built from, so the list follows the packages.

    scripts/third-party.py OUT [--windows] [--own LICENSE]
    scripts/third-party.py --sources [--windows]     the copyright files it reads

--windows adds the MinGW-w64 run-time and GCC's libstdc++/libgcc, which the static Windows
executables carry. --own puts Orvatone's own licence first (the page's /licenses).
A missing copyright file is an error: install the package (scripts/install-deps.sh) rather
than ship an incomplete list.
"""
import re
import subprocess
import sys

# (what it is, where it ends up, Debian package whose copyright file covers it)
PARTS = [
    ("Boost (Asio, Beast)", "the network servers and the client", "libboost1.81-dev"),
    ("JSON for Modern C++ (nlohmann-json)", "the web remote and the client", "nlohmann-json3-dev"),
    ("CLI11", "the command-line client", "libcli11-dev"),
    ("QR Code Generator (qrcode-generator)", "the web remote's page", "node-qrcode-generator"),
]
WINDOWS_PARTS = [
    ("MinGW-w64 run-time (CRT, winpthreads)", "the Windows executables", "mingw-w64-x86-64-dev"),
    ("GCC run-time: libstdc++ and libgcc, under the GCC Runtime Library Exception",
     "the Windows executables", "gcc-mingw-w64-x86-64-posix-runtime"),
]

# Boost's copyright file lists every file of the whole Boost tree (about 2 MB); above this
# size a machine-readable file is given as its copyright holders and licence texts.
CONDENSE_ABOVE = 200_000


def package_version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                         capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else "unknown"


def condense(text):
    """A DEP-5 file as: its header, the sorted holders of every Files stanza with the
    licences they name, and every stand-alone licence text."""
    paragraphs = re.split(r"\n\s*\n", text.strip())
    header, holders, licences, texts = [], set(), set(), []
    for index, para in enumerate(paragraphs):
        fields = parse_fields(para)
        if index == 0:
            header.append(para)
        elif "Files" in fields:
            for line in fields.get("Copyright", "").splitlines():
                if line.strip() and line.strip() != ".":
                    holders.add(line.strip())
            licences.add(fields.get("License", "").split("\n")[0].strip())
        else:
            texts.append(para)
    out = header[:]
    out.append("Licences of its files: " + ", ".join(sorted(l for l in licences if l)) + ".")
    out.append("Copyright holders named in its files:\n" +
               "\n".join("  " + h for h in sorted(holders)))
    out.extend(texts)
    return "\n\n".join(out) + "\n"


def parse_fields(para):
    fields, name = {}, None
    for line in para.splitlines():
        m = re.match(r"^([A-Za-z][A-Za-z0-9-]*):(.*)$", line)
        if m and not line.startswith(" "):
            name = m.group(1)
            fields[name] = m.group(2).strip()
        elif name is not None:
            fields[name] += "\n" + line.strip()
    return fields


def main(argv):
    parts = PARTS + (WINDOWS_PARTS if "--windows" in argv[1:] else [])
    if argv[1:2] == ["--sources"]:
        print(";".join(f"/usr/share/doc/{package}/copyright" for _, _, package in parts))
        return 0
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out_path = argv[1]
    own = argv[argv.index("--own") + 1] if "--own" in argv[2:-1] else None
    sections = []
    missing = []
    for name, where, package in parts:
        path = f"/usr/share/doc/{package}/copyright"
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            missing.append(package)
            continue
        note = ""
        if len(text) > CONDENSE_ABOVE and text.startswith("Format:"):
            text = condense(text)
            note = (f"(Debian's copyright file lists each source file of the package; "
                    f"given here as its holders and licence texts.)\n")
        rule = "=" * 78
        sections.append(f"{rule}\n{name}\nIn: {where}\nFrom Debian package {package} "
                        f"{package_version(package)}, {path}\n{note}{rule}\n\n"
                        f"{text.rstrip()}\n")
    if missing:
        print("third-party.py: no copyright file for: " + " ".join(missing) +
              " (scripts/install-deps.sh installs them)", file=sys.stderr)
        return 1
    intro = ("Orvatone includes the following third-party software. Each part's copyright\n"
             "notice and licence follow, as Debian ships them with the package the part was\n"
             "built from. ")
    if own:
        with open(own, encoding="utf-8") as f:
            intro += "Orvatone's own licence comes first.\n\n" + f"{'=' * 78}\nOrvatone\n{'=' * 78}\n\n" + f.read().rstrip() + "\n\n"
    else:
        intro += "Orvatone's own licence is in LICENSE.txt.\n\n"
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(intro + "\n".join(sections))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
