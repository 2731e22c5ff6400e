#!/usr/bin/env python3
"""Checks a diagnostics report (report.html) in a headless Chromium.

    report_browser_test.py REPORT.html --title TITLE --color #rrggbb [--timeout S] [--chromium PATH]

Loads the page and fails on any script exception, console error or browser log error. Finds the
first overlay group (an SVG <g class="overlay">) titled TITLE, scrolls it into view and takes the
midpoint of the longest edge of its polygons and polylines stroked in COLOR, in viewport
pixels (through the SVG's screen matrix). Then, on screenshots of the viewport:
  1. shown: a pixel within 2 px of that point has the list's colour;
  2. its legend checkbox clicked: the fragment names the group ("#off=...,<id>"), the group is
     hidden and no pixel of the colour remains there; clicked again, it shows and leaves the
     fragment;
  3. the page loaded afresh with "#off=<id>": the checkbox is clear, the group hidden and no
     pixel of the colour remains there.
The screenshots are written next to the report (browser_on.png, browser_off.png,
browser_fragment.png).

A pixel "has the colour" when its colour, less its grey part, points within --max-hue-angle
degrees of the list colour's (less its grey part) and is at least --min-strength of it as long:
an anti-aliased one-pixel line blends the colour with the grey image beneath.

Chromium is driven over the DevTools protocol through pipes (--remote-debugging-pipe: it reads
commands from fd 3 and writes replies and events to fd 4, each message JSON ending in a NUL
byte). Standard library only; every wait is bounded by the overall --timeout.
"""

import argparse
import base64
import fcntl
import json
import math
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

VIEWPORT = (1200, 800)
SEARCH_RADIUS = 2


class TestFailure(Exception):
    pass


# ---- PNG decoding (8-bit RGB or RGBA, not interlaced) ----


def _unfilter_row(kind, row, prev, bpp):
    """Reverses one scanline's PNG filter (0 none, 1 sub, 2 up, 3 average, 4 Paeth)."""
    out = bytearray(row)
    n = len(out)
    if kind == 0:
        return out
    if kind == 2:
        return bytearray((a + b) & 255 for a, b in zip(row, prev))
    for i in range(n):
        left = out[i - bpp] if i >= bpp else 0
        if kind == 1:
            out[i] = (out[i] + left) & 255
        elif kind == 3:
            out[i] = (out[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            up = prev[i]
            upleft = prev[i - bpp] if i >= bpp else 0
            p = left + up - upleft
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
            pred = left if pa <= pb and pa <= pc else (up if pb <= pc else upleft)
            out[i] = (out[i] + pred) & 255
        else:
            raise TestFailure("PNG: unknown filter type %d" % kind)
    return out


class Png:
    """The pixels of rows 0 .. rows-1 of a PNG image."""

    def __init__(self, data, rows=None):
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise TestFailure("not a PNG")
        pos, idat = 8, []
        while pos < len(data):
            (length,) = struct.unpack(">I", data[pos : pos + 4])
            kind = data[pos + 4 : pos + 8]
            body = data[pos + 8 : pos + 8 + length]
            pos += 12 + length
            if kind == b"IHDR":
                self.width, self.height, depth, color, _, _, interlace = struct.unpack(
                    ">IIBBBBB", body
                )
                if depth != 8 or color not in (2, 6) or interlace != 0:
                    raise TestFailure(
                        "PNG: only 8-bit RGB/RGBA, not interlaced (depth %d, colour type %d, "
                        "interlace %d)" % (depth, color, interlace)
                    )
                self.bpp = 3 if color == 2 else 4
            elif kind == b"IDAT":
                idat.append(body)
            elif kind == b"IEND":
                break
        raw = zlib.decompress(b"".join(idat))
        stride = self.width * self.bpp
        self.rows = []
        prev = bytearray(stride)
        for y in range(self.height if rows is None else min(rows, self.height)):
            start = y * (stride + 1)
            prev = _unfilter_row(raw[start], raw[start + 1 : start + 1 + stride], prev, self.bpp)
            self.rows.append(prev)

    def pixel(self, x, y):
        row = self.rows[y]
        return tuple(row[x * self.bpp : x * self.bpp + 3])


def parse_color(text):
    text = text.strip().lstrip("#")
    if len(text) != 6:
        raise argparse.ArgumentTypeError("colour must be #rrggbb, not %r" % text)
    return tuple(int(text[i : i + 2], 16) for i in (0, 2, 4))


def chroma(c):
    mean = sum(c) / 3.0
    return [v - mean for v in c]


def has_color(pixel, color, min_strength, max_angle_deg):
    """True when the pixel's colour less its grey part lies along the colour's (see the top)."""
    t, p = chroma(color), chroma(pixel)
    tt = sum(v * v for v in t)
    if tt == 0:
        raise TestFailure("the list colour is a grey: it cannot be told from the image")
    along = sum(a * b for a, b in zip(p, t)) / tt
    if along < min_strength:
        return False
    across = math.sqrt(sum((a - along * b) ** 2 for a, b in zip(p, t)))
    return across <= math.tan(math.radians(max_angle_deg)) * along * math.sqrt(tt)


def matches_near(png, point, args):
    """The pixels within SEARCH_RADIUS of point that have the colour, as (x, y, rgb)."""
    cx, cy = int(math.floor(point[0])), int(math.floor(point[1]))
    found = []
    for y in range(cy - SEARCH_RADIUS, cy + SEARCH_RADIUS + 1):
        for x in range(cx - SEARCH_RADIUS, cx + SEARCH_RADIUS + 1):
            if 0 <= x < png.width and 0 <= y < len(png.rows):
                rgb = png.pixel(x, y)
                if has_color(rgb, args.color, args.min_strength, args.max_hue_angle):
                    found.append((x, y, rgb))
    return found


# ---- Chromium over the DevTools protocol ----


class Browser:
    def __init__(self, chromium, deadline):
        self.deadline = deadline
        self.profile = tempfile.mkdtemp(prefix="plia_browser_test_")
        self.log_path = os.path.join(self.profile, "chromium.log")
        self.next_id = 0
        self.buffer = b""
        self.events = []
        self.errors = []
        self.proc = None
        self._start(chromium)

    def _start(self, chromium):
        cmd = [
            chromium,
            "--headless=new",
            "--no-sandbox",
            "--disable-gpu",
            "--remote-debugging-pipe",
            "--user-data-dir=" + self.profile,
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-extensions",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-dev-shm-usage",
            "--mute-audio",
            "--hide-scrollbars",
            "--force-device-scale-factor=1",
            "--window-size=%d,%d" % VIEWPORT,
            "about:blank",
        ]

        # Our ends of the two pipes and Chromium's, all away from 3 and 4 for now.
        def high(fd):
            moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
            os.close(fd)
            return moved

        cmd_read, cmd_write = map(high, os.pipe())
        out_read, out_write = map(high, os.pipe())
        # Chromium's ends go to 3 and 4 for the start only; whatever this process had there is
        # put back afterwards.
        saved = {}
        for target in (3, 4):
            try:
                saved[target] = fcntl.fcntl(target, fcntl.F_DUPFD_CLOEXEC, 10)
            except OSError:
                saved[target] = None
        try:
            os.dup2(cmd_read, 3)
            os.dup2(out_write, 4)
            with open(self.log_path, "wb") as log:
                self.proc = subprocess.Popen(
                    cmd, pass_fds=(3, 4), stdin=subprocess.DEVNULL, stdout=log, stderr=log
                )
        finally:
            for target in (3, 4):
                if saved[target] is None:
                    os.close(target)
                else:
                    os.dup2(saved[target], target, inheritable=False)
                    os.close(saved[target])
            os.close(cmd_read)
            os.close(out_write)
        self.cmd_write, self.out_read = cmd_write, out_read

    def remaining(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise TestFailure("timed out")
        return left

    def _read_message(self):
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.out_read], [], [], min(self.remaining(), 1.0))
            if not ready:
                if self.proc.poll() is not None:
                    raise TestFailure("Chromium exited with status %d" % self.proc.returncode)
                continue
            chunk = os.read(self.out_read, 1 << 20)
            if not chunk:
                raise TestFailure("Chromium closed the DevTools pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def _note(self, message):
        """Keeps events; records the errors the page reports."""
        method, params = message.get("method"), message.get("params", {})
        if method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            text = details.get("exception", {}).get("description") or details.get("text")
            self.errors.append("script exception: %s" % text)
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            args = [a.get("value", a.get("description", "")) for a in params.get("args", [])]
            self.errors.append("console %s: %s" % (params["type"], " ".join(map(str, args))))
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            entry = params["entry"]
            self.errors.append("log error: %s (%s)" % (entry.get("text"), entry.get("url", "")))
        self.events.append(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            _, ready, _ = select.select([], [self.cmd_write], [], min(self.remaining(), 1.0))
            if ready:
                data = data[os.write(self.cmd_write, data) :]
        while True:
            reply = self._read_message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise TestFailure("%s failed: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self._note(reply)

    def wait_event(self, method, session=None):
        """Waits for the next event `method` (of `session`) not yet consumed."""
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method and (session is None or e.get("sessionId") == session):
                    del self.events[: i + 1]
                    return e
            self._note(self._read_message())

    def close(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.deadline = max(self.deadline, time.monotonic() + 5)
                self.call("Browser.close")
            except Exception:  # a failed close is handled by the kill below
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        for fd in (getattr(self, "cmd_write", None), getattr(self, "out_read", None)):
            if fd is not None:
                os.close(fd)
        shutil.rmtree(self.profile, ignore_errors=True)

    def log_tail(self, lines=20):
        """The last lines of Chromium's output, without its complaints about a missing D-Bus."""
        try:
            with open(self.log_path, errors="replace") as f:
                kept = [line for line in f if "dbus" not in line.lower()]
            return "".join(kept[-lines:])
        except OSError:
            return ""


class Page:
    def __init__(self, browser):
        self.b = browser
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.call(
            "Target.attachToTarget", {"targetId": target, "flatten": True}
        )["sessionId"]
        for domain in ("Runtime", "Log", "Page"):
            self.call(domain + ".enable")
        self.call(
            "Emulation.setDeviceMetricsOverride",
            {"width": VIEWPORT[0], "height": VIEWPORT[1], "deviceScaleFactor": 1, "mobile": False},
        )

    def call(self, method, params=None):
        return self.b.call(method, params, self.session)

    def load(self, url):
        """Loads url as a new document and waits for its load event."""
        self.b.events.clear()
        result = self.call("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise TestFailure("navigating to %s: %s" % (url, result["errorText"]))
        self.b.wait_event("Page.loadEventFired", self.session)

    def evaluate(self, expression):
        result = self.call(
            "Runtime.evaluate",
            {"expression": expression, "returnByValue": True, "awaitPromise": True},
        )
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise TestFailure(
                "evaluation failed: %s"
                % (details.get("exception", {}).get("description") or details.get("text"))
            )
        return result["result"].get("value")

    def screenshot(self, path):
        data = base64.b64decode(self.call("Page.captureScreenshot", {"format": "png"})["data"])
        with open(path, "wb") as f:
            f.write(data)
        return data


# Finds the overlay group titled TITLE and a point on its longest edge of COLOR; scrolls that
# point to the middle of the viewport; returns the group id, the point in viewport pixels and
# the state of the group and its checkbox. The point is mapped through the enclosing SVG's screen
# matrix, so that it is found while the group is hidden too.
LOCATE_JS = r"""
(async function (title, color) {
  const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const group = Array.from(document.querySelectorAll('g.overlay')).find(g => {
    const t = g.querySelector(':scope > title');
    return t && t.textContent === title;
  });
  if (!group) return {error: 'no overlay group titled ' + JSON.stringify(title)};
  const lines = Array.from(group.querySelectorAll('polygon, polyline'))
      .filter(e => (e.getAttribute('stroke') || '').toLowerCase() === color);
  if (!lines.length) return {error: 'no polygon or polyline of ' + color + ' in ' + group.id};
  // The longest edge of them all: a degenerate outline (a blank sub-model's) has none to see.
  let best = null;
  for (const line of lines) {
    const pts = line.getAttribute('points').trim().split(/\s+/).map(p => p.split(',').map(Number));
    if (line.tagName === 'polygon') pts.push(pts[0]);
    for (let i = 0; i + 1 < pts.length; ++i) {
      const len = Math.hypot(pts[i + 1][0] - pts[i][0], pts[i + 1][1] - pts[i][1]);
      if (!best || len > best.len)
        best = {len, x: (pts[i][0] + pts[i + 1][0]) / 2, y: (pts[i][1] + pts[i + 1][1]) / 2};
    }
  }
  if (!best || !(best.len > 0)) return {error: 'the lines of ' + group.id + ' have no edge'};
  for (let e = group; e; e = e.parentElement) if (e.tagName === 'DETAILS') e.open = true;
  const svg = group.ownerSVGElement;
  const toViewport = () => {
    const p = svg.createSVGPoint();
    p.x = best.x;
    p.y = best.y;
    return p.matrixTransform(svg.getScreenCTM());
  };
  const shown = group.style.display === 'none' ? svg : group;
  shown.scrollIntoView({block: 'center', inline: 'center'});
  await frame();
  const q = toViewport();
  window.scrollBy(Math.round(q.x - innerWidth / 2), Math.round(q.y - innerHeight / 2));
  await frame();
  const v = toViewport();
  const box = document.querySelector('input.overlay-toggle[data-group="' + group.id + '"]');
  return {id: group.id, x: v.x, y: v.y, width: innerWidth, height: innerHeight,
          dpr: devicePixelRatio, scroll: [scrollX, scrollY],
          hidden: getComputedStyle(group).display === 'none',
          checkbox: box ? {checked: box.checked, disabled: box.disabled} : null,
          hash: location.hash};
})(%s, %s)
"""

CLICK_JS = r"""
(async function (id) {
  const box = document.querySelector('input.overlay-toggle[data-group="' + id + '"]');
  box.click();
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  return {checked: box.checked, hash: location.hash, scroll: [scrollX, scrollY],
          hidden: getComputedStyle(document.getElementById(id)).display === 'none'};
})(%s)
"""


def fragment_ids(hash_text):
    if not hash_text.startswith("#off="):
        return []
    return [i for i in hash_text[len("#off=") :].split(",") if i]


class Checker:
    """The checks on one page, with their record for the report."""

    def __init__(self, page, args, shots):
        self.page, self.args, self.shots = page, args, shots
        self.color_hex = "#%02x%02x%02x" % args.color
        self.done = []

    def ok(self, text):
        self.done.append(text)

    def locate(self):
        """The group's id and state and the viewport point of its line (see LOCATE_JS)."""
        where = self.page.evaluate(
            LOCATE_JS % (json.dumps(self.args.title), json.dumps(self.color_hex))
        )
        if "error" in where:
            raise TestFailure(where["error"])
        if where["dpr"] != 1:
            raise TestFailure("device pixel ratio %s, not 1" % where["dpr"])
        if not (0 <= where["x"] < where["width"] and 0 <= where["y"] < where["height"]):
            raise TestFailure(
                "the point (%.1f, %.1f) is outside the viewport" % (where["x"], where["y"])
            )
        return where

    def look(self, name, point, expect_colour):
        """Screenshots the viewport as shots[name]; checks for the colour near point."""
        data = self.page.screenshot(self.shots[name])
        png = Png(data, rows=int(point[1]) + SEARCH_RADIUS + 1)
        found = matches_near(png, point, self.args)
        where = "within %d px of (%.1f, %.1f) in %s" % (
            SEARCH_RADIUS,
            point[0],
            point[1],
            self.shots[name],
        )
        if expect_colour and not found:
            x, y = int(point[0]), int(point[1])
            seen = sorted({png.pixel(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)})
            raise TestFailure(
                "no pixel of %s %s; pixels there: %s" % (self.color_hex, where, seen)
            )
        if not expect_colour and found:
            raise TestFailure(
                "%d pixels of %s remain %s, e.g. %s"
                % (len(found), self.color_hex, where, found[:3])
            )
        if found:
            self.ok("%s: %d pixels of %s %s" % (name, len(found), self.color_hex, where))
        else:
            self.ok("%s: no pixel of %s %s" % (name, self.color_hex, where))

    def click(self, group):
        return self.page.evaluate(CLICK_JS % json.dumps(group))


def run(args):
    report = os.path.abspath(args.report)
    if not os.path.isfile(report):
        raise TestFailure("no report at %s" % report)
    url = "file://" + report
    shots = {
        k: os.path.join(os.path.dirname(report), "browser_%s.png" % k)
        for k in ("on", "off", "fragment")
    }
    for path in shots.values():
        if os.path.exists(path):
            os.remove(path)

    browser = Browser(args.chromium, time.monotonic() + args.timeout)
    try:
        page = Page(browser)
        check = Checker(page, args, shots)
        page.load(url)

        # 1. Shown at load.
        on = check.locate()
        group, point = on["id"], (on["x"], on["y"])
        box = on["checkbox"]
        if on["hidden"] or not box or not box["checked"] or box["disabled"]:
            raise TestFailure(
                "group %s at load: hidden %s, checkbox %s" % (group, on["hidden"], box)
            )
        check.ok(
            "group %s titled %r: its %s line passes (%.1f, %.1f) in the viewport"
            % (group, args.title, check.color_hex, point[0], point[1])
        )
        check.look("on", point, True)

        # 2. Switched off and on again by its checkbox; the fragment follows.
        off = check.click(group)
        if off["checked"] or not off["hidden"] or group not in fragment_ids(off["hash"]):
            raise TestFailure("after unchecking %s: %s" % (group, off))
        if off["scroll"] != on["scroll"]:
            raise TestFailure("the page scrolled when the checkbox was clicked: %s" % off)
        check.ok("unchecked: group hidden, fragment %s" % off["hash"])
        check.look("off", point, False)
        back = check.click(group)
        if not back["checked"] or back["hidden"] or group in fragment_ids(back["hash"]):
            raise TestFailure("after checking %s again: %s" % (group, back))
        check.ok("checked again: group shown, fragment %r" % back["hash"])

        # 3. A fresh load with the group named in the fragment.
        page.load("about:blank")
        page.load(url + "#off=" + group)
        frag = check.locate()
        box = frag["checkbox"]
        if not frag["hidden"] or box["checked"] or box["disabled"]:
            raise TestFailure(
                "loaded with #off=%s: hidden %s, checkbox %s" % (group, frag["hidden"], box)
            )
        check.ok("loaded with %s: checkbox clear, group hidden" % frag["hash"])
        check.look("fragment", (frag["x"], frag["y"]), False)

        # Errors arrive as events with the replies read so far; a last call takes in the rest.
        page.evaluate("0")
        if browser.errors:
            raise TestFailure("the page reported errors:\n  " + "\n  ".join(browser.errors))
        check.ok("no script exception, console error or log error")
    except TestFailure as e:
        e.log = browser.log_tail()
        raise
    finally:
        browser.close()
    return check.done, shots


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("report", help="the report.html to check")
    parser.add_argument("--title", required=True, help="title of the graphic list to look at")
    parser.add_argument("--color", required=True, type=parse_color, help="its colour, #rrggbb")
    parser.add_argument(
        "--chromium",
        default=shutil.which("chromium") or shutil.which("chromium-browser") or "chromium",
    )
    parser.add_argument("--timeout", type=float, default=90.0, help="seconds for the whole test")
    parser.add_argument("--min-strength", type=float, default=0.4)
    parser.add_argument("--max-hue-angle", type=float, default=14.0)
    args = parser.parse_args()
    start = time.monotonic()
    try:
        checks, shots = run(args)
    except TestFailure as e:
        print("FAILED: %s" % e)
        if getattr(e, "log", ""):
            print("Chromium's output, last lines:\n" + e.log)
        return 1
    for c in checks:
        print("ok   " + c)
    print("screenshots: " + ", ".join(shots[k] for k in ("on", "off", "fragment")))
    print("passed in %.1f s" % (time.monotonic() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
