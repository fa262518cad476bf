#!/usr/bin/env python3
"""Writes THIRD-PARTY.txt: the licences of the third-party code inside the programs and the
page, taken from the Debian packages they are built from, so the list follows the packages.

    scripts/third-party.py OUT [--windows] [--own LICENSE]
    scripts/third-party.py --sources [--windows]     the copyright files it reads
    scripts/third-party.py --debian-copyright OUT --own LICENSE
                           the Debian package's copyright file (machine-readable format)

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
# Where each part's files come from, as the Debian package's copyright file names them: the
# headers compiled into the programs, the script embedded in the page.
PART_FILES = {
    "libboost1.81-dev": "usr/include/boost/*",
    "nlohmann-json3-dev": "usr/include/nlohmann/*",
    "libcli11-dev": "usr/include/CLI/*",
    "node-qrcode-generator": "usr/share/javascript/qrcode-generator/*",
}
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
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


def debian_copyright(out_path, own):
    """The Debian package's copyright file: Orvatone's own licence for every file, then each
    part built into the programs with its holders and licence as its package states them in
    its "Files: *" paragraph, then each licence's text once."""
    with open(own, encoding="utf-8") as f:
        own_text = f.read().strip()
    holder = next((line.strip() for line in own_text.splitlines() if line.strip().startswith("Copyright")), "")
    holder = re.sub(r"^Copyright\s*(\(c\)|©)?\s*", "", holder)
    own_lines = own_text.splitlines()
    # The text after the title and the copyright line: the licence itself.
    body = "\n".join(own_lines[next(i for i, l in enumerate(own_lines) if l.startswith("Copyright")) + 1:]).strip()
    paragraphs = [f"Format: {DEP5_FORMAT}\nUpstream-Name: Orvatone\n"
                  "Comment: The programs are built with the parts below, taken from Debian's packages\n"
                  " (their headers compiled in, the QR code script embedded in the web remote's page).",
                  f"Files: *\nCopyright: {holder}\nLicense: Expat"]
    texts = {"Expat": body}
    for name, where, package in PARTS:
        path = f"/usr/share/doc/{package}/copyright"
        with open(path, encoding="utf-8", errors="replace") as f:
            paras = [parse_fields(p) for p in re.split(r"\n\s*\n", f.read().strip())]
        files = next(p for p in paras if p.get("Files", "").strip() == "*")
        licence = files["License"].split("\n")[0].strip()
        copyright_lines = [l.strip() for l in files["Copyright"].splitlines() if l.strip()]
        paragraphs.append(f"Files: {PART_FILES[package]}\nCopyright: " + "\n ".join(copyright_lines) +
                          f"\nLicense: {licence}\nComment: {name}, in {where}; from Debian package "
                          f"{package} {package_version(package)}.")
        if licence not in texts:
            standalone = next((p for p in paras if "Files" not in p and
                               p.get("License", "").split("\n")[0].strip() == licence and "\n" in p["License"]), None)
            source = standalone or files
            texts[licence] = "\n".join(line for line in source["License"].split("\n")[1:])
    for licence, text in texts.items():
        lines = [(" " + l.rstrip() if l.strip() else " .") for l in text.strip().splitlines()]
        paragraphs.append(f"License: {licence}\n" + "\n".join(lines))
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n\n".join(paragraphs) + "\n")
    return 0


def main(argv):
    if argv[1:2] == ["--debian-copyright"] and len(argv) == 5 and argv[3] == "--own":
        return debian_copyright(argv[2], argv[4])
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
