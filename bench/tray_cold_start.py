#!/usr/bin/env python3
"""Cold start of the real executable with the tray on: a private Xvfb display and a private
session bus with the test StatusNotifierWatcher (tests/desktop/sni_watcher.c), an existing data
directory with the native tray menu on. Each start is timed from spawning the process to its
ready line ("QuvixHub ready: ..."), and on to the moment its tray item registers with the
watcher. Goal: median to the ready line under 100 ms.

Usage: dbus-run-session -- python3 bench/tray_cold_start.py <quvixhub> <sni_watcher> [starts]
(build/src/quvixhub and build/tests/quvix_sni_watcher). Needs Xvfb.
"""

import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

exe, watcher_exe = sys.argv[1], sys.argv[2]
starts = int(sys.argv[3]) if len(sys.argv) > 3 else 21

tmp = tempfile.mkdtemp(prefix="quvix-bench-tray-")
home = os.path.join(tmp, "home")
os.makedirs(os.path.join(home, ".quvix"))
with open(os.path.join(home, ".quvix", "settings.json"), "w") as f:
    json.dump({"nativeTrayMenu": True, "language": "en"}, f)

r, w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(w,))
os.close(w)
display = ":" + os.read(r, 64).decode().strip()
watcher = subprocess.Popen([watcher_exe], stdout=subprocess.PIPE, text=True, bufsize=1)
assert watcher.stdout.readline().startswith("watcher"), "the watcher did not take its name"
env = dict(os.environ, DISPLAY=display, QUVIX_TEST_HOME=home, QUVIX_TEST_NO_OUTSIDE="1", WAYLAND_DISPLAY="",
           NO_AT_BRIDGE="1")


def start_once():
    """(ms to the ready line, ms to the tray item's registration or None)."""
    t0 = time.monotonic()
    app = subprocess.Popen([exe, "--port", "0"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ready_ms = None
    pending = b""
    while ready_ms is None:
        chunk = os.read(app.stdout.fileno(), 65536)
        if not chunk:
            break
        pending += chunk
        if b"QuvixHub ready: " in pending:
            ready_ms = (time.monotonic() - t0) * 1000
    tray_ms = None
    end = time.monotonic() + 10
    while tray_ms is None and time.monotonic() < end:
        ready, _, _ = select.select([watcher.stdout, app.stdout], [], [], 0.5)
        if app.stdout in ready and not os.read(app.stdout.fileno(), 65536):
            break
        if watcher.stdout in ready:
            if watcher.stdout.readline().strip().endswith("/org/ayatana/NotificationItem/tandro"):
                tray_ms = (time.monotonic() - t0) * 1000
    app.send_signal(signal.SIGTERM)
    try:
        while os.read(app.stdout.fileno(), 65536):
            pass
        app.wait(timeout=20)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    return ready_ms, tray_ms


try:
    start_once()  # creates the data directory and its database
    ready, tray = [], []
    for _ in range(starts):
        r_ms, t_ms = start_once()
        if r_ms is None:
            raise SystemExit("the program did not get ready")
        ready.append(r_ms)
        if t_ms is not None:
            tray.append(t_ms)
    print(f"starts={starts} ready_median_ms={statistics.median(ready):.1f} ready_min_ms={min(ready):.1f} "
          f"ready_max_ms={max(ready):.1f}")
    if tray:
        print(f"tray_item_median_ms={statistics.median(tray):.1f} (items seen: {len(tray)} of {starts})")
    else:
        print("the tray item never registered")
finally:
    watcher.terminate()
    xvfb.terminate()
    watcher.wait()
    xvfb.wait()
    shutil.rmtree(tmp, ignore_errors=True)
