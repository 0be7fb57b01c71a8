#!/usr/bin/python3
"""The operator's page of `legctl serve`, driven in Debian's chromium.

Runs a real `legctl serve` on a fresh SQLite store of the example fixtures
and checks, in a headless chromium driven through chromium-driver:

  - the answers are strict: the Content-Security-Policy and the other headers
    on every answer, the content types, "/" revalidated by its ETag (304),
    the hashed files immutable;
  - sign-in keeps the token out of the address; every leg is shown with its
    state, the most severe first; filters, search and sorting, kept in the
    address; no sideways scroll at 375 px;
  - a report posted through the API that takes a leg down shows within a
    few seconds, without a reload;
  - a leg opened with the keyboard shows its explanation, timeline,
    configurations and health; a field changed on the page is saved;
  - a read token sees no edit control, also after a reload;
  - no console errors; an inline script is refused; nothing is loaded from
    another origin;
  - when the service stops, the page says so;
  - with a fleet of 5,000 legs: the document holds a page of rows, the most
    severe first, with their reasons, bonds and types by name and stale
    reports marked; the header counts the legs per state; a bond whose legs
    are all down is one outage; a poll without a change redraws nothing and
    a change redraws only its row; the address's filters are applied; a leg
    is at most three lines on a phone.

  page_test.py --legctl build/release/src/legctl --examples examples
      [--screenshots docs]     also write docs/page-list.png and docs/page-leg.png

Needs chromium, chromium-driver and python3-selenium (scripts/install-deps),
and an InfluxDB for the timeline (LEGCTL_TEST_INFLUX_URL, from
scripts/test-services). Without one of them it skips (exit 77), or fails
when LEGCTL_TEST_REQUIRE_SERVICES=1. CHROMIUM and CHROMEDRIVER name the
programs when they are not on PATH as chromium and chromedriver.
"""

import argparse
import contextlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
SEVERITY = ["down", "flapping", "warn", "not monitored", "testing", "up"]
CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'")


def skip_or_fail(reason):
    if os.environ.get("LEGCTL_TEST_REQUIRE_SERVICES") == "1":
        sys.exit(f"page_test: {reason} (LEGCTL_TEST_REQUIRE_SERVICES=1)")
    print(f"page_test: skipped: {reason}")
    sys.exit(SKIP)


def program(variable, name):
    found = shutil.which(os.environ.get(variable) or name)
    if not found:
        skip_or_fail(f"{name} is not installed (set {variable} to name it)")
    return found


class Service:
    """A store of the example fixtures and a `legctl serve` on it."""

    def __init__(self, legctl, examples, directory, extra_fixtures=()):
        store = os.path.join(directory, "store.sqlite3")
        self.base_args = [legctl, "--config", os.path.join(examples, "legctl.toml"), "--db", "sqlite:" + store]
        self.env = dict(os.environ, LEGCTL_INFLUXDB_URL=os.environ.get("LEGCTL_TEST_INFLUX_URL", ""))
        self.legctl("migrate")
        self.legctl("loaddata", os.path.join(examples, "surroundings.json"),
                    os.path.join(examples, "interface_legs.json"), *extra_fixtures)
        self.write_token = self.token("write")
        self.read_token = self.token("read")
        self.process = subprocess.Popen(self.base_args + ["serve", "--port", "0"], env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"Listening on (\S+):(\d+)", line)
        if not match:
            self.stop()
            sys.exit(f"page_test: legctl serve did not start: {line!r}")
        self.url = f"http://127.0.0.1:{match.group(2)}"

    def legctl(self, *args):
        done = subprocess.run(self.base_args + list(args), env=self.env, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"page_test: legctl {' '.join(args)} failed: {done.stderr}")
        return done.stdout

    def token(self, scope):
        return json.loads(self.legctl("--json", "token", "create", "--scope", scope))["token"]

    def request(self, path, token=None, body=None, method=None, headers=None):
        """(status, headers, body bytes) of one request."""
        request = urllib.request.Request(self.url + path, data=None if body is None else json.dumps(body).encode(),
                                         method=method, headers=dict(headers or {}))
        if token:
            request.add_header("Authorization", "Bearer " + token)
        if body is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def api(self, path, body=None, method=None):
        status, _, content = self.request(path, self.write_token, body, method)
        if status >= 300:
            sys.exit(f"page_test: {method or 'GET'} {path} answered {status}: {content!r}")
        return json.loads(content)

    def report(self, reporter, legs, state, flapping=""):
        now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        reports = [{"leg": leg, "state": state, "state_updated": now, "in_bond": state == "up",
                    "in_bond_updated": now, "flapping": flapping, "flapping_updated": now} for leg in legs]
        self.api("/v1/reports", {"reporter": reporter, "reports": reports})

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)

    def close(self):
        self.stop()


@contextlib.contextmanager
def browser(width=1100, height=800):
    """A headless chromium with a profile of its own, quit and removed on leaving."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service as DriverService
    except ImportError:
        skip_or_fail("python3-selenium is not installed")
    options = webdriver.ChromeOptions()
    options.binary_location = program("CHROMIUM", "chromium")
    profile = tempfile.mkdtemp(prefix="page-test-profile-")
    try:
        for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--disable-dev-shm-usage", f"--user-data-dir={profile}", f"--window-size={width},{height}"]:
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=DriverService(executable_path=program("CHROMEDRIVER", "chromedriver")),
                                  options=options)
        try:
            driver.implicitly_wait(0)
            yield driver
        finally:
            driver.quit()
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def wait_for(what, condition, seconds=8.0):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# --- the checks ---------------------------------------------------------------------------------

def check_headers(service):
    status, headers, page = service.request("/")
    check(status == 200, f"/ answered {status}")
    for path, answer in [("/", headers), ("/v1/legs", service.request("/v1/legs")[1])]:
        check(answer["Content-Security-Policy"] == CSP, f"{path}: CSP {answer['Content-Security-Policy']!r}")
        check(answer["X-Content-Type-Options"] == "nosniff", f"{path}: no nosniff")
        check(answer["Referrer-Policy"] == "no-referrer", f"{path}: no Referrer-Policy")
    check(headers["Content-Type"] == "text/html; charset=utf-8", f"/ is {headers['Content-Type']}")
    check(headers["Cache-Control"] == "no-cache" and headers["ETag"], "/ is not revalidated by its ETag")
    status, again, body = service.request("/", headers={"If-None-Match": headers["ETag"]})
    check(status == 304 and body == b"" and "Content-Length" not in again, f"/ with its ETag answered {status}")
    check(service.request("/", headers={"If-None-Match": '"other"'})[0] == 200, "another ETag was taken for it")
    files = re.findall(r'(?:src|href)="(/[^"]+)"', page.decode())
    types = {".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml"}
    check(len(files) == 3, f"the page loads {files}")
    total = [page]
    for path in files:
        check(re.fullmatch(r"/[a-z]+\.[0-9a-f]{12}\.(js|css|svg)", path), f"{path} is not content-hashed")
        status, answer, body = service.request(path)
        check(status == 200, f"{path} answered {status}")
        check(answer["Content-Type"] == types[os.path.splitext(path)[1]], f"{path} is {answer['Content-Type']}")
        check("immutable" in answer["Cache-Control"], f"{path} is not immutable")
        total.append(body)
    check(service.request("/", method="POST", body={})[0] == 405, "POST / was taken")
    return total


def sign_in(driver, service, token):
    from selenium.webdriver.common.by import By
    driver.get(service.url + "/")
    field = wait_for("the sign-in form", lambda: visible(driver, "#token"))
    field.send_keys(token)
    driver.find_element(By.CSS_SELECTOR, "#sign-in-form button").click()
    wait_for("the list of legs", lambda: visible(driver, "#legs tbody tr"))


def visible(driver, selector):
    from selenium.webdriver.common.by import By
    for found in driver.find_elements(By.CSS_SELECTOR, selector):
        if found.is_displayed():
            return found
    return None


def shown_states(driver):
    """{leg id: state word} of the rows shown, in their order."""
    return dict(driver.execute_script(
        "return [...document.querySelectorAll('#legs tbody tr')].map("
        "(row) => [row.dataset.leg, row.querySelector('.state').textContent]);"))


def expected_states(service):
    return {str(row["id"]): row["overall_state"] for row in service.api("/v1/legs?sort=id&limit=1000")["legs"]}


def in_severity_order(states):
    ranks = [SEVERITY.index(state) for state in states]
    return ranks == sorted(ranks)


# [word, contrast ratio] of each state badge's text on its background (WCAG).
CONTRAST = """
const luminance = (css) => {
  const [r, g, b] = css.match(/[0-9.]+/g).slice(0, 3).map((c) => {
    const v = Number(c) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
return [...document.querySelectorAll('.state')].map((badge) => {
  const style = getComputedStyle(badge);
  const [a, b] = [luminance(style.color), luminance(style.backgroundColor)].sort((x, y) => y - x);
  return [badge.textContent, (a + 0.05) / (b + 0.05)];
});
"""


# [state, the timeline's fill, the badge's colour] of each state on the
# timeline, both as rgb().
TIMELINE_COLOURS = """
const rgb = (hex) => 'rgb(' + [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ') + ')';
return [...document.querySelectorAll('#history svg rect')].filter((rect) => rect.querySelector('title'))
  .map((rect) => [rect.querySelector('title').textContent.split(':')[0], rect.getAttribute('fill')])
  .filter(([state]) => state !== 'no data').map(([state, fill]) => {
    const probe = document.createElement('span');
    probe.className = 'state state-' + state.replace(/ /g, '-');
    document.body.append(probe);
    const badge = getComputedStyle(probe).color;
    probe.remove();
    return [state, rgb(fill), badge];
  });
"""


def errors_in(log):
    return [entry["message"] for entry in log if entry["level"] == "SEVERE"]


def check_list(driver, service, leg):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    wait_for("every leg with its state", lambda: shown_states(driver) == expected_states(service))
    shown = list(shown_states(driver).values())
    check(in_severity_order(shown), f"not the most severe first: {shown}")
    check(set(expected_states(service).values()) >= {"up", "flapping", "not monitored"}, f"the fixture lost a state: {expected_states(service)}")
    check("lgt_" not in driver.current_url, "the token is in the address")
    check(driver.execute_script("return sessionStorage.getItem('legctl.token')") == service.write_token,
          "the token is not in sessionStorage")
    check(driver.execute_script("return localStorage.length + document.cookie.length") == 0,
          "the token is kept beyond the tab")
    # Colour and word: each state's badge has its own colour.
    colours = driver.execute_script(
        "return [...document.querySelectorAll('#legs .state')].map((b) => getComputedStyle(b).color);")
    check(len(colours) == 4 and len(set(colours)) == 3, f"the three states share colours: {colours}")
    low = [(word, ratio) for word, ratio in driver.execute_script(CONTRAST) if ratio < 4.5]
    check(not low, f"state words below 4.5:1 contrast: {low}")

    Select(driver.find_element(By.ID, "filter-state")).select_by_value("up")
    wait_for("the state filter", lambda: shown_states(driver) == {"1": "up"})
    check("state=up" in driver.current_url, f"the filter is not in the address: {driver.current_url}")
    Select(driver.find_element(By.ID, "filter-state")).select_by_value("")
    driver.find_element(By.ID, "search").send_keys("eth0.200")
    wait_for("the search", lambda: list(shown_states(driver)) == ["3"])
    driver.find_element(By.ID, "search").clear()
    driver.execute_script("document.getElementById('search').dispatchEvent(new Event('input'))")
    wait_for("every leg again", lambda: len(shown_states(driver)) == 4)
    driver.find_element(By.CSS_SELECTOR, "th[data-key=id] button").click()
    wait_for("sorted by id", lambda: list(shown_states(driver)) == ["1", "2", "3", str(leg)])
    driver.find_element(By.CSS_SELECTOR, "th[data-key=id] button").click()
    wait_for("sorted by id, descending", lambda: list(shown_states(driver)) == [str(leg), "3", "2", "1"])
    check("sort=id&order=desc" in driver.current_url, f"the sort is not in the address: {driver.current_url}")
    driver.get(service.url + "/#/")
    wait_for("the list", lambda: len(shown_states(driver)) == 4)


def narrow(driver, on):
    """A phone's 375 px wide viewport (a window is never that narrow)."""
    if on:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 375, "height": 800, "deviceScaleFactor": 1, "mobile": True})
    else:
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def check_narrow(driver, view):
    narrow(driver, True)
    wide = driver.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
    narrow(driver, False)
    check(wide[1] == 375 and wide[0] <= wide[1], f"at 375 px {view} scrolls sideways: {wide}")


def check_update_without_reload(driver, service, leg):
    driver.execute_script("window.notReloaded = true")
    service.report(1, [leg], "down")
    wait_for(f"leg {leg} shown down", lambda: shown_states(driver).get(str(leg)) == "down", seconds=6)
    check(driver.execute_script("return window.notReloaded === true"), "the page was reloaded")


def open_leg_with_keyboard(driver, leg):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    link = driver.find_element(By.CSS_SELECTOR, f"#legs tr[data-leg='{leg}'] a")
    driver.execute_script("arguments[0].focus()", link)
    link.send_keys(Keys.ENTER)
    wait_for("the leg's explanation", lambda: "a node reports a down state" in
             driver.find_element(By.ID, "explanation").text)
    check(f"/legs/{leg}" in driver.current_url and "lgt_" not in driver.current_url, driver.current_url)


def timeline_titles(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#history svg title')].map((title) => title.textContent);")


def check_leg(driver, service, leg):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    open_leg_with_keyboard(driver, leg)
    titles = wait_for("the timeline", lambda: timeline_titles(driver))
    check(titles[0].endswith(": state history") and any(t.startswith("down: ") for t in titles),
          f"the timeline is not the leg's history: {titles}")
    colours = driver.execute_script(TIMELINE_COLOURS)
    check(colours and all(fill == badge for _, fill, badge in colours),
          f"the timeline's colours are not the badges': {colours}")
    driver.find_element(By.CSS_SELECTOR, "[data-period='604800']").click()
    wait_for("the week pressed", lambda: driver.find_element(By.CSS_SELECTOR, "[data-period='604800']")
             .get_attribute("aria-pressed") == "true")
    wait_for("both configurations", lambda: all(driver.find_elements(By.CSS_SELECTOR, f"#config-{v} .entry")
                                                 for v in (1, 2)))
    check(driver.find_elements(By.CSS_SELECTOR, "#config-1 .entry.changed"), "no entry marked changed")
    wait_for("link health", lambda: "Tuner status" in driver.find_element(By.ID, "health").text)
    fields = driver.find_element(By.ID, "fields").text
    check("bandwidth_adaptation_warn" in fields and "down_speed" in fields, "not every field is shown")

    Select(driver.find_element(By.ID, "edit-field")).select_by_value("note")
    value = driver.find_element(By.ID, "edit-value")
    value.clear()
    value.send_keys("changed on the page")
    driver.find_element(By.CSS_SELECTOR, "#edit-form button").click()
    wait_for("the change saved", lambda: "Saved" in driver.find_element(By.ID, "edit-result").text)
    check(service.api(f"/v1/legs/{leg}")["note"] == "changed on the page", "the change was not stored")


def check_strict(driver, service):
    origins = driver.execute_script(
        "return performance.getEntriesByType('resource').map((entry) => new URL(entry.name).origin);")
    check(origins and set(origins) == {service.url}, f"loaded from elsewhere: {set(origins)}")
    driver.execute_script("const s = document.createElement('script'); s.textContent = 'window.inlineRan = true';"
                          "document.body.append(s);")
    check(driver.execute_script("return window.inlineRan === undefined"), "an inline script ran")
    refused = errors_in(driver.get_log("browser"))
    check(any("Content Security Policy" in message for message in refused), f"no CSP refusal logged: {refused}")


def check_read_only(driver, service, leg):
    from selenium.webdriver.common.by import By
    driver.find_element(By.ID, "sign-out").click()
    wait_for("signed out", lambda: visible(driver, "#token"))
    check(driver.execute_script("return sessionStorage.length") == 0, "the token outlived signing out")
    sign_in(driver, service, service.read_token)
    for _ in range(2):  # as signed in, and after a reload
        driver.get(service.url + f"/#/legs/{leg}")
        wait_for(f"leg {leg}", lambda: "a node reports a down state" in driver.find_element(By.ID, "explanation").text)
        controls = [e for e in driver.find_elements(By.CSS_SELECTOR, "#leg input, #leg select, #leg textarea")
                    if e.is_displayed()]
        check(not controls, f"a read token sees edit controls: {[c.get_attribute('id') for c in controls]}")
        driver.refresh()


def check_unreachable(driver, service):
    from selenium.webdriver.common.by import By
    service.stop()
    wait_for("the status line saying so", lambda: "Cannot reach the service" in
             driver.find_element(By.ID, "status").text, seconds=8)
    check("bad" in driver.find_element(By.ID, "status").get_attribute("class"), "the status line is not marked")


def take_screenshot(driver, path, selector_to_wait, width, height):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    wait_for(path, lambda: visible(driver, selector_to_wait))
    driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0)")
    time.sleep(0.3)
    driver.save_screenshot(path)
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def leg_with_history(directory, influx):
    """A leg whose id no other test run uses (the InfluxDB is shared), with
    its fixture (with an addressing, so that both configurations describe
    it) and, in the last hour, 20 minutes up, 10 down, and up again."""
    leg = random.randrange(1_000_000_000, 2_000_000_000)
    fixture = os.path.join(directory, "leg.json")
    with open(fixture, "w") as out:
        json.dump([{"model": "zkcore.interfaceleg", "pk": leg, "fields": {
            "bond": 1, "interface": 1, "tunnel_port": 6100, "note": "with a history"}},
            {"model": "zkcore.dhcpaddressing", "pk": 100, "fields": {"leg": leg}},
            {"model": "zkcore.dhcpleg", "pk": leg, "fields": {"note": ""}}], out)
    start = (int(time.time()) - 3000) // 600 * 600
    points = "".join(f'link_state,tunnel=1,link={leg} running="{running}" {start + offset}\n'
                     for offset, running in [(10, "up"), (610, "up"), (1300, "down"), (2000, "up")])
    request = urllib.request.Request(influx + "/write?db=event&rp=recent&precision=s", data=points.encode())
    with urllib.request.urlopen(request, timeout=10) as answer:
        check(answer.status == 204, f"InfluxDB took no points: {answer.status}")
    return leg, fixture


def run_checks(args):
    influx = os.environ.get("LEGCTL_TEST_INFLUX_URL")
    if not influx:
        skip_or_fail("LEGCTL_TEST_INFLUX_URL is not set: no InfluxDB for the timeline")
    with tempfile.TemporaryDirectory(prefix="page-test-") as directory:
        leg, fixture = leg_with_history(directory, influx)
        service = Service(args.legctl, args.examples, directory, [fixture])
        try:
            check_headers(service)
            service.report(1, [1, 2], "up")
            service.report(2, [1], "up")
            service.report(2, [2], "down", flapping="flapping")
            with browser() as driver:
                sign_in(driver, service, service.write_token)
                check_list(driver, service, leg)
                check_narrow(driver, "the list")
                if args.screenshots:
                    take_screenshot(driver, os.path.join(args.screenshots, "page-list.png"), "#legs tbody tr", 1000, 450)
                check_update_without_reload(driver, service, leg)
                check_leg(driver, service, leg)
                check_narrow(driver, "the leg")
                if args.screenshots:
                    driver.execute_script("document.querySelector(\"[data-period='3600']\").click()")
                    take_screenshot(driver, os.path.join(args.screenshots, "page-leg.png"), "#history svg", 900, 1000)
                errors = errors_in(driver.get_log("browser"))
                check(not errors, f"console errors: {errors}")
                check_strict(driver, service)
                check_read_only(driver, service, leg)
                errors = errors_in(driver.get_log("browser"))
                check(not errors, f"console errors: {errors}")
                check_unreachable(driver, service)
        finally:
            service.close()
        run_fleet_checks(args, directory)
    print("page_test: all checks passed")


# --- a fleet ------------------------------------------------------------------------------------

FLEET_LEGS = 5000
FLEET_BONDS = 50
# The states of the fleet's legs by their place in a bond: (bonder state,
# aggregator state, flapping). The first bond is down whole: an outage.
FLEET_PATTERN = [("up", "up", "healthy")] * 14 + [("down", "up", "healthy"), ("up", "down", "flapping"),
                                                  ("testing", "testing", "healthy"), None]


def fleet_fixture(path, count, reported="2026-01-01T00:00:00Z"):
    """`count` legs in FLEET_BONDS bonds, their states by FLEET_PATTERN, every
    report as old as `reported`; the overall states they give, by leg id."""
    records = [{"model": "zkcore.bond", "pk": 100 + b, "fields": {
        "name": f"fleet-{b:02d}", "space": 1, "bonder": 1, "current_aggregator": 2}} for b in range(FLEET_BONDS)]
    states = {}
    status = 1000
    for i in range(count):
        leg = 1000 + i
        bond = i % FLEET_BONDS
        records.append({"model": "zkcore.interfaceleg", "pk": leg, "fields": {
            "bond": 100 + bond, "link_mode": "active", "tunnel_port": 10000 + i, "interface": 1,
            "note": f"fleet leg {i}"}})
        pattern = ("down", "down", "healthy") if bond == 0 else FLEET_PATTERN[(i // FLEET_BONDS) % len(FLEET_PATTERN)]
        if pattern is None:
            states[leg] = "not monitored"
            continue
        for reporter, state in [(1, pattern[0]), (2, pattern[1])]:
            status += 1
            records.append({"model": "zkcore.interfacelegstatus", "pk": status, "fields": {
                "leg": leg, "reporter": reporter, "state": state, "state_updated": reported,
                "flapping": pattern[2] if reporter == 2 else "healthy", "flapping_updated": reported,
                "in_bond": state == "up", "in_bond_updated": reported, "tx_rate": 0, "rx_rate": 0,
                "security_mode": "none", "packet_loss_above_threshold": False}})
        states[leg] = {("up", "up"): "up", ("testing", "testing"): "testing"}.get(
            pattern[:2], "flapping" if pattern[2] == "flapping" else "down")
    with open(path, "w") as out:
        json.dump(records, out)
    return states


# Counts the changes to the list and the header from now on, by the leg of
# the row they are in ("" outside the rows).
OBSERVE = """
window.mutatedRows = [];
window.observer = new MutationObserver((records) => {
  for (const record of records) {
    const target = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
    const row = target.closest('tr[data-leg]');
    window.mutatedRows.push(row ? row.dataset.leg : '');
  }
});
for (const part of [document.querySelector('#list'), document.querySelector('#counts')]) {
  window.observer.observe(part, {subtree: true, childList: true, attributes: true, characterData: true});
}
performance.setResourceTimingBufferSize(100000);
"""
POLLS = "return performance.getEntriesByType('resource').filter((e) => e.name.includes('/v1/changes')).length;"


def rows(driver):
    """[[leg id, state, reason, bond, type, report] of the rows shown."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#legs tbody tr')].map((row) => [row.dataset.leg,"
        "  ...[...row.children].filter((_, i) => i !== 1 && i !== 2).map((cell) => cell.textContent)]);")


def fleet_polls(driver, count):
    """Waits for `count` more answers of the change feed."""
    seen = driver.execute_script(POLLS)
    wait_for(f"{count} polls", lambda: driver.execute_script(POLLS) >= seen + count, seconds=4 * count + 4)


def check_fleet_first_screen(driver, service, states):
    shown = wait_for("the first page of the fleet", lambda: rows(driver) if len(rows(driver)) > 20 else None)
    elements = driver.execute_script("return [document.querySelectorAll('tr').length,"
                                     " document.getElementsByTagName('*').length]")
    check(elements[0] <= 300, f"{elements[0]} rows in the document for {FLEET_LEGS} legs")
    check(shown[0][1] == "down" and in_severity_order([row[1] for row in shown]),
          f"not the most severe first: {[row[1] for row in shown]}")
    expected = {state: 0 for state in SEVERITY}
    for state in list(states.values()) + ["not monitored"] * 3:  # the examples' legs have no report
        expected[state] += 1
    counts = dict(driver.execute_script(
        "return [...document.querySelectorAll('#counts [data-state]')].map((a) => [a.dataset.state, a.textContent]);"))
    for state, count in expected.items():
        if count:
            check(counts.get(state) == f"{count:,} {state}", f"the header says {counts.get(state)!r} for {state}")
    leg, _, reason, bond, kind, report = shown[0]
    rule = service.api(f"/v1/legs/{leg}/explanation")["overall_state"]["rule"]
    check(reason == rule, f"leg {leg}'s reason is {reason!r}, not {rule!r}")
    check(bond == "fleet-00" and kind == "Interface", f"bond and type by name: {bond!r}, {kind!r}")
    check(report.endswith("(stale)"), f"a report of a year ago is not marked stale: {report!r}")
    from selenium.webdriver.common.by import By
    outage = driver.find_element(By.CSS_SELECTOR, "#bonds .outage").text
    check("fleet-00" in outage and f"all {FLEET_LEGS // FLEET_BONDS} legs down" in outage,
          f"the bond down whole is not one outage: {outage!r}")


def check_fleet_updates_in_place(driver, service):
    driver.execute_script(OBSERVE)
    fleet_polls(driver, 2)
    mutated = driver.execute_script("return window.mutatedRows")
    check(not mutated, f"polls without a change redrew {len(mutated)} times: {mutated[:10]}")
    leg = rows(driver)[3][0]
    service.report(1, [int(leg)], "down")
    wait_for("the new report shown", lambda: [row[5] for row in rows(driver) if row[0] == leg] == ["under a minute ago"])
    fleet_polls(driver, 1)
    mutated = set(driver.execute_script("window.observer.disconnect(); return window.mutatedRows"))
    check(mutated == {leg}, f"a change to leg {leg} redrew {mutated}")


def check_fleet_address(driver, service):
    from selenium.webdriver.common.by import By
    driver.get(service.url + "/#/?state=flapping&q=fleet-07")
    wait_for("the list of the address's filters",
             lambda: {(row[1], row[3]) for row in rows(driver)} == {("flapping", "fleet-07")})
    check(driver.find_element(By.ID, "filter-state").get_attribute("value") == "flapping" and
          driver.find_element(By.ID, "search").get_attribute("value") == "fleet-07", "the filters do not show it")
    driver.get(service.url + "/#/")
    first = wait_for("every bond again", lambda: len({row[3] for row in rows(driver)}) > 1 and rows(driver)[0][0])
    driver.find_element(By.ID, "next-page").click()
    wait_for("the next page", lambda: rows(driver)[0][0] != first)
    check(len(rows(driver)) <= 300, "the next page holds more than a page")
    wait_for("the outage", lambda: visible(driver, "#bonds .outage")).click()
    wait_for("the outage's legs", lambda: "bond=100" in driver.current_url and
             {row[3] for row in rows(driver)} == {"fleet-00"})


def check_fleet_on_a_phone(driver):
    narrow(driver, True)
    heights = driver.execute_script(
        "return [...document.querySelectorAll('#legs tbody tr')].slice(0, 10).map((r) => r.getBoundingClientRect().height);"
        "")
    wide = driver.execute_script("return document.documentElement.scrollWidth")
    narrow(driver, False)
    check(heights and max(heights) <= 3 * 24, f"a leg takes {max(heights)} px on a phone")
    check(wide <= 375, f"at 375 px the fleet's list scrolls sideways: {wide}")


def run_fleet_checks(args, directory):
    fixture = os.path.join(directory, "fleet.json")
    states = fleet_fixture(fixture, FLEET_LEGS)
    os.mkdir(os.path.join(directory, "fleet"))
    service = Service(args.legctl, args.examples, os.path.join(directory, "fleet"), [fixture])
    try:
        with browser(1280, 800) as driver:
            sign_in(driver, service, service.write_token)
            check_fleet_first_screen(driver, service, states)
            check_fleet_updates_in_place(driver, service)
            check_fleet_address(driver, service)
            check_fleet_on_a_phone(driver)
            errors = errors_in(driver.get_log("browser"))
            check(not errors, f"console errors: {errors}")
    finally:
        service.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--legctl", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--screenshots", help="write page-list.png and page-leg.png into this folder")
    run_checks(parser.parse_args())


if __name__ == "__main__":
    main()
