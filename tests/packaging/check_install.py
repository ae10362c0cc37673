#!/usr/bin/env python3
"""Installs a build into a scratch DESTDIR under the prefix /usr and checks
that what a distribution ships is there and fits together: the program runs
and its version is the one the AppStream data announces, the desktop entry,
the metainfo and the icon name one another, and the systemd service starts
the installed program.

usage: check_install.py CMAKE BUILD_DIR SOURCE_DIR
Exits 77 (skipped) when a checker program is missing, unless
FERVANE_REQUIRE_SERVERS=1."""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIPPED = 77
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def tool(name):
    path = shutil.which(name)
    if path is None and os.environ.get("FERVANE_REQUIRE_SERVERS") != "1":
        print(f"SKIPPED: {name} is not installed (apt-get install appstream)")
        sys.exit(SKIPPED)
    if path is None:
        sys.exit(f"{name} is not installed and FERVANE_REQUIRE_SERVERS=1")
    return path


def read_entry(path):
    # Desktop entries and units: keys are case-sensitive, values kept whole.
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser


def main():
    cmake, build, source = sys.argv[1:4]
    appstreamcli = tool("appstreamcli")
    with tempfile.TemporaryDirectory(prefix="fervane-install-") as destdir:
        env = dict(os.environ, DESTDIR=destdir)
        subprocess.run([cmake, "--install", build, "--prefix", "/usr"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        usr = os.path.join(destdir, "usr")
        share = os.path.join(usr, "share")

        expected = {
            "program": "bin/fervane",
            "desktop entry": "share/applications/org.fervane.Fervane.desktop",
            "metainfo": "share/metainfo/org.fervane.Fervane.metainfo.xml",
            "scalable icon": "share/icons/hicolor/scalable/apps/fervane.svg",
            "48 px icon": "share/icons/hicolor/48x48/apps/fervane.png",
            "service": "lib/systemd/user/fervane.service",
            "timer": "lib/systemd/user/fervane.timer",
        }
        # The manual page is checked once its source is in the tree.
        if os.path.exists(os.path.join(source, "docs", "fervane.1")):
            expected["manual page"] = "share/man/man1/fervane.1"
        missing = [f"{what} ({path})" for what, path in expected.items()
                   if not os.path.isfile(os.path.join(usr, path))]
        if not check(not missing, "not installed: " + ", ".join(missing)):
            return
        program = os.path.join(usr, expected["program"])
        check(os.access(program, os.X_OK), "the program is not executable")

        # The installed program runs on its own (no build tree paths).
        run = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        check(run.returncode == 0, f"fervane --version exited with {run.returncode}: {run.stderr}")
        version = run.stdout.split()[-1] if run.stdout.split() else ""
        # The installed program finds its desktop part: a run with windows on a
        # display nobody serves gets as far as trying it.
        windowed = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        run = subprocess.run([program, "--home", destdir], capture_output=True, text=True, timeout=30,
                             env=dict(windowed, DISPLAY=":1089", XDG_RUNTIME_DIR=destdir))
        check("no display could be opened" in run.stderr,
              f"the installed program does not load its desktop part: {run.stderr.strip()}")

        # The TLS module is installed beside the desktop part (which the run
        # above found), and the program itself does not link the cipher library.
        modules = {name: os.path.dirname(os.path.join(root, name)) for root, _, names in os.walk(usr)
                   for name in names if name in ("fervane-desktop.so", "fervane-tls.so")}
        check("fervane-tls.so" in modules and modules.get("fervane-tls.so") == modules.get("fervane-desktop.so"),
              f"the TLS module is not installed beside the desktop part: {modules}")
        readelf = shutil.which("readelf")
        if readelf:
            needed = subprocess.run([readelf, "-d", program], capture_output=True, text=True).stdout
            check("libssl" not in needed and "libcrypto" not in needed,
                  "the program links the cipher library itself")

        metainfo = os.path.join(usr, expected["metainfo"])
        # The whole tree: the metainfo, and the desktop entry it launches.
        valid = subprocess.run([appstreamcli, "validate-tree", "--no-net", "--explain", destdir],
                               capture_output=True, text=True, timeout=60)
        check(valid.returncode == 0, "appstreamcli refuses the installed tree:\n" + valid.stdout)
        component = ET.parse(metainfo).getroot()
        releases = [r.get("version") for r in component.iter("release")]
        check(releases and releases[0] == version,
              f"the newest release in the metainfo is {releases[:1]}, the program is {version!r}")
        check(component.find("content_rating") is not None, "the metainfo has no content rating")
        check(len(component.findall("screenshots/screenshot")) > 0, "the metainfo has no screenshots")
        component_id = component.findtext("id")
        launchable = component.findtext("launchable")
        check(launchable == component_id + ".desktop",
              f"the metainfo launches {launchable!r}, not the entry named {component_id}.desktop")

        desktop = read_entry(os.path.join(usr, expected["desktop entry"]))["Desktop Entry"]
        check(desktop.get("Exec", "").split()[:1] == ["fervane"],
              f"the desktop entry starts {desktop.get('Exec')!r}")
        icon = desktop.get("Icon", "")
        check(os.path.isfile(os.path.join(share, "icons/hicolor/scalable/apps", icon + ".svg")),
              f"the desktop entry's icon {icon!r} is not installed as an SVG")
        validate_desktop = shutil.which("desktop-file-validate")
        if validate_desktop:
            run = subprocess.run([validate_desktop, os.path.join(usr, expected["desktop entry"])],
                                 capture_output=True, text=True, timeout=30)
            check(run.returncode == 0, "desktop-file-validate: " + run.stdout)

        svg = ET.parse(os.path.join(share, "icons/hicolor/scalable/apps/fervane.svg")).getroot()
        check(svg.tag == "{http://www.w3.org/2000/svg}svg" and svg.get("viewBox"),
              "the scalable icon is not an SVG with a viewBox")

        service = read_entry(os.path.join(usr, expected["service"]))["Service"]
        check(service.get("Type") == "oneshot", f"the service is of type {service.get('Type')!r}")
        check(service.get("ExecStart") == "/usr/bin/fervane --headless deliver_once",
              f"the service runs {service.get('ExecStart')!r}")
        timer = read_entry(os.path.join(usr, expected["timer"]))
        check(timer.has_section("Timer") and "OnUnitActiveSec" in timer["Timer"],
              "the timer does not repeat")
        check(timer.get("Install", "WantedBy", fallback="") == "timers.target",
              "the timer cannot be enabled (no WantedBy=timers.target)")
        # The timer starts the unit of its own name unless it names another.
        check(timer.get("Timer", "Unit", fallback="fervane.service") == "fervane.service",
              "the timer starts another unit than fervane.service")


if __name__ == "__main__":
    main()
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)
