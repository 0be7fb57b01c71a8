#!/usr/bin/python3
"""The operator's page of `legctl serve`, driven in Debian's chromium.

Runs a real `legctl serve` on a fresh SQLite store of the example fixtures
and checks, in a headless chromium driven through chromium-driver:

  - the answers are strict: the Content-Security-Policy and the other headers
    on every answer, the content types, "/" revalidated by its ETag (304),
    the hashed files immutable;
  - sign-in keeps the token out of the address; every leg is shown with its
    state; filters, search and sorting; no sideways scroll at 375 px;
  - a report posted through the API that takes a leg down shows within a
    few seconds, without a reload;
  - a leg opened with the keyboard shows its explanation, timeline,
    configurations and health; a field changed on the page is saved;
  - a read token sees no edit control, also after a reload;
  - no console errors; an inline script is refused; nothing is loaded from
    another origin;
  - when the service stops, the page says so.

  page_test.py --legctl build/release/src/legctl --examples examples
      [--screenshots docs]     also write docs/page-list.png and docs/page-leg.png
      [--bench-legs 1000]      instead: the page's size and its load time with that
                               many legs (medians of 5 reloads)

Needs chromium, chromium-driver and python3-selenium (scripts/install-deps),
and an InfluxDB for the timeline (LEGCTL_TEST_INFLUX_URL, from
scripts/test-services). Without one of them it skips (exit 77), or fails
when LEGCTL_TEST_REQUIRE_SERVICES=1. CHROMIUM and CHROMEDRIVER name the
programs when they are not on PATH as chromium and chromedriver.
"""

import argparse
import contextlib
import gzip
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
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
        self.base_args = [legctl, "--config", os.path.join(examples, "legctl.toml"),
                          "--db", "sqlite:" + os.path.join(directory, "store.sqlite3")]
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
    return {str(row["id"]): row["overall_state"] for row in service.api("/v1/legs?limit=1000")["legs"]}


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


def errors_in(log):
    return [entry["message"] for entry in log if entry["level"] == "SEVERE"]


def check_list(driver, service, leg):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    wait_for("every leg with its state", lambda: shown_states(driver) == expected_states(service))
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
    check(shown_states(driver) == {"1": "up"}, f"the state filter shows {shown_states(driver)}")
    Select(driver.find_element(By.ID, "filter-state")).select_by_value("")
    driver.find_element(By.ID, "search").send_keys("eth0.200")
    check(list(shown_states(driver)) == ["3"], f"the search shows {shown_states(driver)}")
    driver.find_element(By.ID, "search").clear()
    driver.execute_script("document.getElementById('search').dispatchEvent(new Event('input'))")
    driver.find_element(By.CSS_SELECTOR, "th[data-key=id] button").click()
    check(list(shown_states(driver)) == [str(leg), "3", "2", "1"], f"sorted by id, descending: {list(shown_states(driver))}")
    driver.find_element(By.CSS_SELECTOR, "th[data-key=id] button").click()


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
            service.stop()
    print("page_test: all checks passed")


# --- the figures ----------------------------------------------------------------------------------

def many_legs_fixture(path, count):
    legs = [{"model": "zkcore.interfaceleg", "pk": 100 + i, "fields": {
        "bond": 1, "link_mode": "active", "tunnel_port": 6000 + i, "down_speed": 100000.0, "up_speed": 10000.0,
        "note": f"bench leg {i}", "interface": 1}} for i in range(count - 3)]
    with open(path, "w") as out:
        json.dump(legs, out)


def run_bench(args):
    with tempfile.TemporaryDirectory(prefix="page-bench-") as directory:
        fixture = os.path.join(directory, "many.json")
        many_legs_fixture(fixture, args.bench_legs)
        service = Service(args.legctl, args.examples, directory, [fixture])
        try:
            files = check_headers(service)
            size = sum(len(body) for body in files)
            zipped = sum(len(gzip.compress(body, 9)) for body in files)
            listed = len(service.request("/v1/legs", service.read_token)[2])
            with browser() as driver:
                sign_in(driver, service, service.read_token)
                figures = []
                for _ in range(5):
                    driver.refresh()
                    figures.append(wait_for("the rows drawn", lambda: driver.execute_script(
                        "const drawn = performance.getEntriesByName('legs-drawn')[0];"
                        "const list = performance.getEntriesByType('resource').find("
                        "  (entry) => entry.name.endsWith('/v1/legs'));"
                        "const load = performance.getEntriesByType('navigation')[0];"
                        "return drawn && list && load.loadEventEnd > 0 && document.querySelectorAll("
                        "  '#legs tbody tr').length === " + str(args.bench_legs) + " ?"
                        "  [load.loadEventEnd, list.responseEnd, drawn.startTime] : null;"), seconds=30))
                load, answered, drawn = (statistics.median(column) for column in zip(*figures))
                spread = [f"{min(c):.0f}-{max(c):.0f}" for c in zip(*figures)]
                print(f"page: {size} bytes in {len(files)} files, {zipped} gzipped")
                print(f"{args.bench_legs} legs: list answer {listed} bytes; medians of 5 reloads (ms from navigation): "
                      f"load event {load:.0f} ({spread[0]}), list answered {answered:.0f} ({spread[1]}), "
                      f"rows drawn {drawn:.0f} ({spread[2]})")
        finally:
            service.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--legctl", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--screenshots", help="write page-list.png and page-leg.png into this folder")
    parser.add_argument("--bench-legs", type=int, help="measure the page with this many legs instead")
    args = parser.parse_args()
    if args.bench_legs:
        run_bench(args)
    else:
        run_checks(args)


if __name__ == "__main__":
    main()
