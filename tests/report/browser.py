#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""vantrok-report's page in a real browser (Debian's chromium-headless-shell, driven by its DevTools
protocol over a pipe): it loads with no console error, the headline figures in its text are those
of --json, every SVG chart is drawn (its bars and labels present, with non-empty boxes), it reads
in a dark-mode browser and prints on A4; on a fleet whose station drops, the control charts drawn
with every day of --json's, the days out of control marked and drawn beyond their limits.

Usage: browser.py REPORT_BINARY      (exit 77: no chromium-headless-shell here)
"""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

BROWSER = "/usr/bin/chromium-headless-shell"


class Browser:
    """A headless Chromium on --remote-debugging-pipe: commands on fd 3, answers and events on fd 4."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root

        def fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.proc = subprocess.Popen([BROWSER] + flags + ["about:blank"], preexec_fn=fds, pass_fds=(3, 4),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, session=None, **params):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params}
        if session:
            command["sessionId"] = session
        os.write(self.to_browser, json.dumps(command).encode() + b"\0")
        while True:
            message = self._read()
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]
            self.events.append(message)

    def wait_event(self, method, session):
        for i, e in enumerate(self.events):
            if e.get("method") == method and e.get("sessionId") == session:
                return self.events.pop(i)
        while True:
            message = self._read()
            if message.get("method") == method and message.get("sessionId") == session:
                return message
            self.events.append(message)

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def record(station, started, serial, verdict, faults=None, version="1.3.0", ended_by="complete"):
    """A loopback line as vantrok --record writes it (1.2.0: no unit fields, no faults)."""
    line = {"event": "test", "started": started, "ended": started, "host": station, "program": "vantrok",
            "version": version, "edition": "full", "simulated": False}
    if version != "1.2.0":
        line.update(serial=serial, operator="ann", fixture="FX-1")
    line.update({"location": "0000:03:00.0", "base": "E000", "switch": "00FF", "test": "loopback", "key": "1",
                 "steps": 2400, "duration": 1, "ended_by": ended_by, "verdict": verdict, "failing_steps": []})
    pins = [{"pin": 12, "output_line": "PB1.4", "input_line": "PB2.3", "fails": 100, "one_missing": True,
             "extra_ones": []}] if verdict == "fail" else []
    line.update(failing_steps_total=100 * len(pins), failing_pins=pins)
    if version != "1.2.0":
        line.update(faults=faults or [], diagnostic_steps=24 if verdict == "fail" else 0)
    return json.dumps(line, separators=(",", ":"))


def fleet(folder):
    """Three stations over four days, failing cards tested again, lines of 1.2.0, one bad line."""
    stuck = [{"kind": "stuck_low", "lines": ["PB1.4", "PB2.3"]}]
    short = [{"kind": "short", "lines": ["PA1.0", "PC2.7", "PA1.1", "PC2.6"], "wins": "low"}]
    lines = {"st-01": [], "st-02": [], "line <3> & co": []}
    n = 0
    for day in range(20, 24):
        for station in lines:
            for k in range(6):
                n += 1
                t = f"2026-12-{day}T{8 + k:02d}:00:00.000Z"
                serial = f"U{n:04d}"
                if n % 7 == 0:
                    lines[station].append(record(station, t, serial, "fail", stuck))
                    lines[station].append(record(station, t.replace(":00:00", ":30:00"), serial, "pass"))
                elif n % 11 == 0:
                    lines[station].append(record(station, t, serial, "fail", short))
                elif n % 13 == 0:
                    lines[station].append(record(station, t, serial, "incomplete", ended_by="esc"))
                elif station == "st-02" and day == 20:
                    lines[station].append(record(station, t, serial, "pass" if k else "fail", version="1.2.0"))
                else:
                    lines[station].append(record(station, t, serial, "pass"))
    lines["st-01"].append('{"event":"test","version":"7.0.0"}')
    paths = []
    for i, (station, text) in enumerate(lines.items()):
        paths.append(os.path.join(folder, f"station{i}.jsonl"))
        with open(paths[-1], "w") as f:
            f.write("\n".join(text) + "\n")
    return paths


def drawn_chart(charts, chart_id, failures):
    """The chart of that id with its box and title checked, or None (and a failure) if it is not drawn."""
    c = charts.get(chart_id)
    if not c:
        failures.append(f"no chart {chart_id}")
        return None
    if c["width"] <= 0 or c["height"] <= 0 or not c["title"]:
        failures.append(f"{chart_id}: drawn {c['width']}x{c['height']}, title {c['title']!r}")
    return c


def control_fleet(folder):
    """Thirty days of two stations, 300 units a day at 98 % first pass; st-02 at 93 % from day 27."""
    rng = random.Random(27)
    path = os.path.join(folder, "control.jsonl")
    n = 0
    with open(path, "w") as f:
        for day in range(30):
            date = f"2026-11-{day + 1:02d}"
            for station in ("st-01", "st-02"):
                p = 0.93 if station == "st-02" and day >= 26 else 0.98
                for k in range(300):
                    n += 1
                    t = f"{date}T{6 + k // 30:02d}:{k % 30 * 2:02d}:00.000Z"
                    passed = rng.random() < p
                    f.write(record(station, t, f"C{n:06d}", "pass" if passed else "fail") + "\n")
                    if not passed:
                        f.write(record(station, t.replace(":00.000Z", ":30.000Z"), f"C{n:06d}", "pass") + "\n")
    return path


CONTROL_CHECK = r"""(() => {
  const charts = [...document.querySelectorAll("svg.control-chart")].map(svg => {
    const box = svg.getBoundingClientRect();
    const points = [...svg.querySelectorAll("g.point")].map(g => {
      const circle = g.querySelector("circle"), c = circle.getBBox();
      const y = cls => g.querySelector("line." + cls).getBBox().y;
      return {day: g.dataset.day, rules: g.dataset.rules, out: g.classList.contains("out"), cy: c.y + c.height / 2,
              r: c.width / 2, lower: y("lower"), upper: y("upper"), fill: getComputedStyle(circle).fill};
    });
    return {id: svg.id, width: box.width, height: box.height, points,
            title: svg.querySelector(":scope > title") ? svg.querySelector(":scope > title").textContent : ""};
  });
  const rows = [...document.querySelectorAll("table.control-table")].map(t => t.querySelectorAll("tbody tr.out").length);
  return JSON.stringify({charts, rows});
})()"""


def check_control(seen, figures, failures):
    """The control charts as drawn against --json's: every day, the days out of control marked (red,
    larger) and beyond their limits on their side, the days in control within them."""
    charts = figures["control"]["charts"]
    drawn = {c["id"]: c for c in seen["charts"]}
    for i, chart in enumerate(charts):
        chart_id = "chart-control" if i == 0 else f"chart-control-{i}"
        svg = drawn_chart(drawn, chart_id, failures)
        if not svg:
            continue
        if [p["day"] for p in svg["points"]] != [p["day"] for p in chart["points"]]:
            failures.append(f"{chart_id}: the days drawn are not those of --json")
            continue
        names = ["beyond_3_sigma", "2_of_3_beyond_2_sigma", "4_of_5_beyond_1_sigma", "8_on_one_side"]
        marked_fills, plain_fills = set(), set()
        for drawn_point, point in zip(svg["points"], chart["points"]):
            day = point["day"]
            rules = " ".join(str(names.index(r) + 1) for r in point["rules"])
            if drawn_point["out"] != bool(point["rules"]) or drawn_point["rules"] != rules:
                failures.append(f"{chart_id} {day}: marked {drawn_point['rules']!r}, --json breaks {point['rules']}")
            (marked_fills if drawn_point["out"] else plain_fills).add(drawn_point["fill"])
            cy, lower, upper = drawn_point["cy"], drawn_point["lower"], drawn_point["upper"]
            if "beyond_3_sigma" in point["rules"]:
                beyond = cy > lower + 0.2 if point["side"] == "low" else cy < upper - 0.2
                if not beyond:
                    failures.append(f"{chart_id} {day}: beyond 3 sigma, yet drawn at {cy} within {upper}..{lower}")
            elif point["judged"] and not (upper - 0.2 <= cy <= lower + 0.2):
                failures.append(f"{chart_id} {day}: within the limits, yet drawn at {cy} outside {upper}..{lower}")
        if marked_fills & plain_fills or (marked_fills and not all(p["r"] > 4 for p in svg["points"] if p["out"])):
            failures.append(f"{chart_id}: the days out of control are not marked apart: {marked_fills} {plain_fills}")
        out_days = sum(1 for p in chart["points"] if p["rules"])
        if i < len(seen["rows"]) and seen["rows"][i] != out_days:
            failures.append(f"{chart_id}: its table marks {seen['rows'][i]} days, --json {out_days}")
    if not any(p["rules"] and p["side"] == "low" for p in charts[-1]["points"][-4:]):
        failures.append("st-02's drop breaks no rule on its chart")


CHECK = r"""(() => {
  const text = id => { const e = document.getElementById(id); return e ? e.textContent : null; };
  const ids = ["runs", "units", "runs_without_serial", "incomplete", "stations", "test_lines", "unreadable_lines",
               "report_yield", "first_pass_yield", "final_yield", "retest_rate"];
  const charts = [...document.querySelectorAll("svg")].map(svg => {
    const box = svg.getBoundingClientRect();
    const marks = [...svg.querySelectorAll("rect")].map(r => r.getBBox()).filter(b => b.width > 0 && b.height > 0);
    const labels = [...svg.querySelectorAll("text")].map(t => t.getBBox()).filter(b => b.width > 0 && b.height > 0);
    return {id: svg.id, width: box.width, height: box.height, marks: marks.length, labels: labels.length,
            title: svg.querySelector(":scope > title") ? svg.querySelector(":scope > title").textContent : ""};
  });
  const stations = [...document.querySelectorAll("#station-table tbody tr")].map(tr =>
    ({name: tr.dataset.station, report_yield: tr.querySelector(".report_yield").textContent,
      first_pass_yield: tr.querySelector(".first_pass_yield").textContent}));
  const style = getComputedStyle(document.body);
  return JSON.stringify({figures: Object.fromEntries(ids.map(i => [i, text(i)])), charts, stations,
                         background: style.backgroundColor, color: style.color, scripts: document.scripts.length,
                         text: document.body.innerText});
})()"""


def number(text):
    return float(text.replace(",", "").replace("\u2009", "").rstrip("%").strip())


def luminance(css):
    r, g, b = (int(v) for v in re.findall(r"\d+", css)[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def main():
    if not shutil.which(BROWSER):
        print(f"SKIP: no {BROWSER}")
        return 77
    report = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        inputs = fleet(work)
        page = os.path.join(work, "report.html")
        subprocess.run([report, "-o", page] + inputs, check=True, stderr=subprocess.DEVNULL)
        figures = json.loads(subprocess.run([report, "--json"] + inputs, check=True, capture_output=True).stdout)
        control_input = control_fleet(work)
        control_page = os.path.join(work, "control.html")
        control_args = ["--chart-station", "st-02", "--alarm-days", "4", control_input]
        subprocess.run([report, "-o", control_page] + control_args, check=True)
        control_figures = json.loads(subprocess.run([report, "--json"] + control_args, check=True,
                                                    capture_output=True).stdout)
        profile = os.path.join(work, "profile")
        os.mkdir(profile)
        browser = Browser(profile)
        try:
            target = browser.send("Target.createTarget", url="about:blank")["targetId"]
            session = browser.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
            for domain in ("Runtime", "Log", "Page"):
                browser.send(domain + ".enable", session)
            browser.send("Emulation.setDeviceMetricsOverride", session, width=1024, height=900, deviceScaleFactor=1,
                         mobile=False)
            browser.send("Page.navigate", session, url="file://" + page)
            browser.wait_event("Page.loadEventFired", session)
            result = browser.send("Runtime.evaluate", session, expression=CHECK, returnByValue=True)
            seen = json.loads(result["result"]["value"])
            browser.send("Emulation.setEmulatedMedia", session,
                         features=[{"name": "prefers-color-scheme", "value": "dark"}])
            dark = json.loads(browser.send("Runtime.evaluate", session, expression=CHECK,
                                           returnByValue=True)["result"]["value"])
            browser.send("Emulation.setEmulatedMedia", session, features=[])
            pdf = browser.send("Page.printToPDF", session, preferCSSPageSize=True)["data"]
            browser.send("Page.navigate", session, url="file://" + control_page)
            browser.wait_event("Page.loadEventFired", session)
            control_seen = json.loads(browser.send("Runtime.evaluate", session, expression=CONTROL_CHECK,
                                                   returnByValue=True)["result"]["value"])
            browser.send("Runtime.evaluate", session, expression="0")  # flush the events so far
        finally:
            browser.close()

    errors = [e for e in browser.events
              if (e.get("method") == "Runtime.consoleAPICalled" and e["params"]["type"] in ("error", "assert"))
              or e.get("method") == "Runtime.exceptionThrown"
              or (e.get("method") == "Log.entryAdded" and e["params"]["entry"]["level"] == "error")]
    if errors:
        failures.append(f"console errors: {errors}")
    if seen["scripts"]:
        failures.append("the page carries a script; it must read without one")

    # The headline figures as the page shows them, against --json's.
    for key in ("runs", "units", "runs_without_serial", "incomplete", "test_lines", "unreadable_lines"):
        if seen["figures"][key] is None or number(seen["figures"][key]) != figures[key]:
            failures.append(f"{key}: the page says {seen['figures'][key]!r}, --json {figures[key]}")
    if number(seen["figures"]["stations"]) != len(figures["stations"]):
        failures.append(f"stations: the page says {seen['figures']['stations']}, --json {len(figures['stations'])}")
    for key in ("report_yield", "first_pass_yield", "final_yield", "retest_rate"):
        shown = seen["figures"][key]
        if shown is None or abs(number(shown) / 100 - figures[key]) > 0.0005:
            failures.append(f"{key}: the page says {shown!r}, --json {figures[key]}")
    for row in seen["stations"]:
        want = figures["stations"].get(row["name"])
        if want is None:
            failures.append(f"the page's station {row['name']!r} is not in --json")
            continue
        for key in ("report_yield", "first_pass_yield"):
            if abs(number(row[key]) / 100 - want[key]) > 0.0005:
                failures.append(f"station {row['name']}: {key} {row[key]!r} on the page, {want[key]} in --json")
    if len(seen["stations"]) != len(figures["stations"]):
        failures.append(f"the page's station table has {len(seen['stations'])} rows, --json {len(figures['stations'])}")
    for word in ("7.0.0", "line <3> & co", "stuck_low", "PB1.4-PB2.3"):
        if word not in seen["text"]:
            failures.append(f"the page's text lacks {word!r}")

    # The charts: each drawn with its bars and its labels, titled.
    charts = {c["id"]: c for c in seen["charts"]}
    bars = {"chart-days": len(figures["days"]), "chart-stations": len(figures["stations"]),
            "chart-pareto": len(figures["faults"]), "chart-wires": len(figures["fault_wires"]), "chart-connector": 48}
    for chart, want in bars.items():
        c = drawn_chart(charts, chart, failures)
        if not c:
            continue
        if c["marks"] < want or c["labels"] < want:
            failures.append(f"{chart}: {c['marks']} bars and {c['labels']} labels drawn, {want} expected")

    check_control(control_seen, control_figures, failures)

    # Dark mode: light text on a dark page; print: A4.
    if not (luminance(dark["background"]) < 60 < 180 < luminance(dark["color"])):
        failures.append(f"dark mode: text {dark['color']} on {dark['background']}")
    if luminance(seen["background"]) < 200:
        failures.append(f"light mode: the page's background is {seen['background']}")
    import base64
    data = base64.b64decode(pdf)
    box = re.search(rb"/MediaBox\s*\[\s*0 0 ([\d.]+) ([\d.]+)\s*\]", data)
    if not data.startswith(b"%PDF") or not box or abs(float(box.group(1)) - 595.3) > 2 or abs(float(box.group(2)) - 841.9) > 2:
        failures.append(f"printed: not an A4 page ({box.groups() if box else 'no MediaBox'})")

    for f in failures:
        print("FAIL:", f)
    print(f"report page in {BROWSER}: {len(failures)} failed ({len(seen['charts'])} charts, "
          f"{len(control_seen['charts'])} control charts, {len(browser.events)} events)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
