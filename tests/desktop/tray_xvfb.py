#!/usr/bin/env python3
"""Starts quvixhub on a private Xvfb display and a private session bus with a test
StatusNotifierWatcher, then drives its tray item as a panel would, over D-Bus: the item
appears with the tray menu (apps, providers with the current one checked, open, lightweight
mode, quit); choosing a provider switches it as the page does (the bridge then reports it
current); closing hides the window and "open" or a middle click on the icon brings it back;
lightweight mode frees the main window, survives a restart, and "open" brings the window back;
"quit" ends the process cleanly, taking the icon out of the panel first; the page's theme
reaches its own window's frame alone.

Usage: dbus-run-session -- python3 tray_xvfb.py <quvixhub> <sni_watcher>
Needs Xvfb, gdbus, xwininfo and xprop.
"""

import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

exe, watcher_exe = sys.argv[1], sys.argv[2]
failures = []
# How long a check waits for its event before it fails: a bound for a fault, not a guess at
# the machine's speed (on two cores shared with a build a start or a window can take seconds).
WAIT = 60


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def until(what, timeout, probe):
    end = time.time() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.time() > end:
            raise SystemExit(f"timed out waiting for {what}")
        time.sleep(0.1)


class Lines:
    """The lines a child writes, read on a thread of their own, so that a wait for one is
    bounded: a child that never writes the line fails the check that waits for it, with what
    it was waiting for, instead of holding the test until its time limit."""

    def __init__(self, stream):
        self._lines = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._lines.put(line)
        self._lines.put(None)

    def next(self, what):
        try:
            line = self._lines.get(timeout=WAIT)
        except queue.Empty:
            raise SystemExit(f"timed out waiting for {what}")
        if line is None:
            raise SystemExit(f"the stream ended before {what}")
        return line


def gdbus(dest, path, method, *args):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method, *args],
                         capture_output=True, text=True, timeout=WAIT)
    return out.stdout


def menu_items(dest, menu_path):
    """(id, label, toggle-state or None, parent label) of every labelled entry."""
    layout = gdbus(dest, menu_path, "com.canonical.dbusmenu.GetLayout", "0", "@i -1",
                   "['label','toggle-state','enabled']")
    items = []
    for m in re.finditer(r"\((\d+), \{'label': <'([^']*)'>(?:, 'toggle-state': <(\d)>)?", layout):
        items.append((int(m.group(1)), m.group(2), None if m.group(3) is None else int(m.group(3))))
    return items


def click(dest, menu_path, item_id):
    gdbus(dest, menu_path, "com.canonical.dbusmenu.Event", str(item_id), "clicked", "<0>", "@u 0")


tmp = tempfile.mkdtemp(prefix="quvix-tray-")
home = os.path.join(tmp, "home")
os.makedirs(os.path.join(home, ".quvix"))
with open(os.path.join(home, ".quvix", "settings.json"), "w") as f:
    json.dump({"nativeTrayMenu": True, "language": "en"}, f)

# Xvfb picks a free display and writes its number into the pipe. No reset when the last client
# leaves: a client connecting right after another one ended would meet the reset and find no display.
r, w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-noreset", "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(w,))
os.close(w)
display = ":" + os.read(r, 64).decode().strip()
watcher = subprocess.Popen([watcher_exe], stdout=subprocess.PIPE, text=True)
watcher_lines = Lines(watcher.stdout)
assert watcher_lines.next("the watcher's name").startswith("watcher"), "the watcher did not take its name"

env = dict(os.environ, DISPLAY=display, QUVIX_TEST_HOME=home, QUVIX_TEST_NO_OUTSIDE="1", WAYLAND_DISPLAY="")
app = None
seen_items = set()


def start():
    """Starts quvixhub; answers its bridge call function and its tray item's bus name, path and menu path."""
    global app
    app = subprocess.Popen([exe, "--port", "0"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    # The log goes on to standard output too: the reader keeps draining it so the program
    # never blocks on a full pipe.
    app_lines = Lines(app.stdout)
    ready = ""
    while "QuvixHub ready" not in ready:
        ready = app_lines.next("quvixhub's ready line")
    url = re.search(r"(http://127\.0\.0\.1:\d+)/#token=(\w+)", ready)
    assert url, f"no ready line: {ready!r}"
    base, token = url.group(1), url.group(2)

    def call(command, args=None, refused=False):
        """The command's answer; with refused, the error text a refusing command answers (None if it did not refuse)."""
        req = urllib.request.Request(f"{base}/ipc/{command}", data=json.dumps(args or {}).encode(), method="POST",
                                     headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=WAIT) as resp:
                answer = json.loads(resp.read())
                return None if refused else answer
        except urllib.error.HTTPError as e:
            if refused and e.code == 400:
                return json.loads(e.read())
            raise

    # An item may register more than once; a new run's item has a new bus name.
    item = watcher_lines.next("the tray item's registration").strip()
    while item.split("/", 1)[0] in seen_items:
        item = watcher_lines.next("the new run's tray item").strip()
    seen_items.add(item.split("/", 1)[0])
    check(item.endswith("/org/ayatana/NotificationItem/tandro"), f"the tray item registered: {item}")
    dest, path = item.split("/", 1)[0], "/" + item.split("/", 1)[1]
    menu_path = re.search(r"objectpath '([^']+)'", gdbus(dest, path, "org.freedesktop.DBus.Properties.Get",
                                                         "org.kde.StatusNotifierItem", "Menu")).group(1)
    return call, dest, path, menu_path


def main_window_viewable():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    ids = re.findall(r'^\s+(0x[0-9a-f]+) "Quvix":', tree, re.M)
    return any("Map State: IsViewable" in subprocess.run(["xwininfo", "-id", i], env=env, capture_output=True,
                                                           text=True).stdout for i in ids)


def log_text():
    logs = os.path.join(home, ".quvix", "logs")
    text = ""
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text


def click_label(dest, menu_path, label):
    entry = next(i for i in menu_items(dest, menu_path) if i[1] == label)
    click(dest, menu_path, entry[0])


try:
    call, dest, path, menu_path = start()
    items = until("the tray menu", WAIT, lambda: [i for i in menu_items(dest, menu_path) if i[1] == "Quit QuvixHub"]
                  and menu_items(dest, menu_path))
    labels = [i[1] for i in items]
    for wanted in ["Open QuvixHub", "Claude Code", "Codex", "Lightweight mode", "Open official website",
                   "Quit QuvixHub"]:
        check(wanted in labels, f"the menu has {wanted!r}")

    # Switching: the first Claude Code provider row (after its "Direct" header).
    first = labels.index("Claude Code")
    row = items[first + 2]
    click(dest, menu_path, row[0])
    providers = call("get_providers", {"app": "claude"})
    wanted_id = next(pid for pid, p in providers.items() if p["name"] == row[1])
    check(until("the switch", WAIT, lambda: call("get_current_provider", {"app": "claude"}) == wanted_id),
          f"choosing {row[1]!r} in the tray made it current")
    checked = until("the check mark", WAIT, lambda: [i for i in menu_items(dest, menu_path)
                                                  if i[1] == row[1] and i[2] == 1])
    check(bool(checked), "the menu checks the current provider")

    # Closing the window with "minimise to tray on close" (the default) hides it; "open" brings it back.
    until("the main window shown", WAIT, main_window_viewable)
    call("plugin:window|close")
    check(until("the window hidden", WAIT, lambda: not main_window_viewable()) and app.poll() is None,
          "closing the window hid it and the program kept running")
    click_label(dest, menu_path, "Open QuvixHub")
    check(until("the window back", WAIT, main_window_viewable), "the tray's open brought the window back")
    # Panels report a middle click on the icon, never a plain one: it opens the window too.
    call("plugin:window|close")
    until("the window hidden again", WAIT, lambda: not main_window_viewable())
    gdbus(dest, path, "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0")
    check(until("the window back", WAIT, main_window_viewable), "a middle click on the icon brought the window back")

    # Lightweight mode frees the main window and survives a restart; "open" brings it back.
    click_label(dest, menu_path, "Lightweight mode")
    check(until("lightweight mode", WAIT, lambda: call("is_lightweight_mode") is True), "lightweight mode is on")
    check(until("the window freed", WAIT, lambda: not main_window_viewable()), "lightweight mode freed the main window")
    click_label(dest, menu_path, "Quit QuvixHub")
    check(app.wait(timeout=WAIT) == 0, "quit in lightweight mode ended the process with 0")
    check("已显式从系统托盘移除图标" in log_text(), "the exit took the icon out of the panel before the process ended")

    call, dest, path, menu_path = start()
    check(until("lightweight mode restored", WAIT, lambda: call("is_lightweight_mode") is True),
          "the next start is back in lightweight mode")
    until("the tray menu", WAIT, lambda: [i for i in menu_items(dest, menu_path) if i[1] == "Open QuvixHub"])
    # A window command runs on the window's own loop, which takes commands only once the start
    # has made (or, in lightweight mode, skipped) the main window: its answer, not a pause, says
    # the window would exist by now. Until the loop is there every window command says so.
    def window_loop_answer():
        said = call("plugin:window|is_maximized", refused=True)
        if said is None:
            return "a main window answered"
        # A loop busy past the command's own bound says so too; asked again, it answers.
        return None if said.startswith("no native window") or said == "the window did not answer" else said
    asked = until("the window's loop to answer", WAIT, window_loop_answer)
    check(asked == "window not found: main" and not main_window_viewable(),
          f"no main window after a start in lightweight mode (the window's loop answers {asked!r})")
    click_label(dest, menu_path, "Open QuvixHub")
    check(until("the main window back", WAIT, lambda: call("is_lightweight_mode") is False),
          "open left lightweight mode")
    check(until("the rebuilt window", WAIT, main_window_viewable), "the main window was rebuilt and shown")

    click_label(dest, menu_path, "Quit QuvixHub")
    code = app.wait(timeout=WAIT)
    check(code == 0, f"quit from the tray ended the process with 0 (got {code})")

    # Panel mode: the icon's menu is one entry, a middle click opens the panel window, which
    # is clipped to its cards.
    settings_path = os.path.join(home, ".quvix", "settings.json")
    with open(settings_path) as f:
        stored = json.load(f)
    stored["nativeTrayMenu"] = False
    with open(settings_path, "w") as f:
        json.dump(stored, f)
    call, dest, path, menu_path = start()
    check(until("the panel entry", WAIT, lambda: [i[1] for i in menu_items(dest, menu_path) if i[0] != 0] == ["Open quick panel"]),
          "in panel mode the icon's menu holds the one entry opening the panel")

    def panel_window():
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
        for wid in re.findall(r'^\s+(0x[0-9a-f]+) "QuvixHub":', tree, re.M):
            info = subprocess.run(["xwininfo", "-shape", "-id", wid], env=env, capture_output=True, text=True).stdout
            if "Map State: IsViewable" in info:
                return info
        return None

    gdbus(dest, path, "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0")
    # A middle click that a loaded machine answers too late (the program gives up on a loop
    # busy for seconds) opens nothing; the user clicks again, and so does this test, once: a
    # second click only shows the same panel.
    end = time.time() + 20
    info = panel_window()
    while not info and time.time() < end:
        time.sleep(0.1)
        info = panel_window()
    if not info:
        print("note the first middle click opened no panel within 20 s; clicking again")
        gdbus(dest, path, "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0")
        info = until("the panel window", WAIT, panel_window)
    # The clip follows once the panel page has laid out its cards and reported them, which on
    # a busy machine comes a while after the window is first shown.
    def clipped_panel_window():
        current = panel_window()
        return current if current and re.search(r"Window shape extents:\s+(\d+)x(\d+)", current) else None
    info = until("the panel window's clip", WAIT, clipped_panel_window) or info
    width = int(re.search(r"^\s+Width: (\d+)", info, re.M).group(1))
    shape = re.search(r"Window shape extents:\s+(\d+)x(\d+)", info)
    check(shape is not None and int(shape.group(1)) < width,
          f"the panel window is clipped to its cards (window {width} wide, shape {shape and shape.group(0)})")
    # The page's theme is its own window's frame: the main window's page choosing dark leaves
    # the panel's frame as the system's, and any other word gives the main window the system's
    # again.
    def variant(wid):
        return subprocess.run(["xprop", "-id", wid, "_GTK_THEME_VARIANT"], env=env, capture_output=True,
                              text=True).stdout
    panel_id = re.search(r"Window id: (0x[0-9a-f]+)", info).group(1)
    # The main window is shown once its page has loaded, which on a busy machine may come after
    # the panel: it is looked for anew until it is there. More than one window may carry its
    # title (one not shown among them), in either order: the frame is judged on all of them.
    def main_window_frame_is(dark):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
        main_ids = re.findall(r'^\s+(0x[0-9a-f]+) "Quvix":', tree, re.M)
        darks = ['"dark"' in variant(w) for w in main_ids]
        return bool(main_ids) and (any(darks) if dark else not any(darks))
    for theme, dark in (("dark", True), ("Dark", False)):
        call("set_window_theme", {"theme": theme})
        # The property reaches the display when the window's loop next flushes its requests.
        reached = until(f"the main window's {theme} frame", WAIT, lambda: main_window_frame_is(dark))
        if not reached:
            # What the display held, for the reader of a failure.
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
            for line in tree.splitlines():
                if "Quvix" in line:
                    wid = line.split()[0]
                    print(f"note {line.strip()} {variant(wid).strip()}")
        check(reached and '"dark"' not in variant(panel_id),
              f"set_window_theme {theme!r} from the main window gives it {'a dark' if dark else 'the system' + chr(39) + 's'} frame "
              f"and leaves the panel's ({variant(panel_id).strip()})")
    call("tray_panel_hide")
    check(until("the panel hidden", WAIT, lambda: panel_window() is None), "the panel hides on request")
    click_label(dest, menu_path, "Open quick panel")
    check(bool(until("the panel again", WAIT, panel_window)), "the menu entry opens the panel")
    call("tray_panel_action", {"id": "quit"})
    check(app.wait(timeout=WAIT) == 0, "quit from the panel ended the process with 0")
except BaseException:
    # The end of the program's log, for the wait or check that stopped the run.
    print("".join(log_text().splitlines(keepends=True)[-40:]), flush=True)
    raise
finally:
    if app and app.poll() is None:
        app.kill()
    watcher.kill()
    xvfb.kill()
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    sys.exit(f"{len(failures)} check(s) failed")
