#!/usr/bin/python3
"""The operator's page with a fleet of legs, in Debian's headless chromium.

  bench/page_fleet.py --legctl build/release/src/legctl --examples examples [--legs 100000] [--idle 30]

Loads a store of `--legs` legs (the browser test's fleet fixture), signs in
and prints: the time from sign-in to the first rows painted; the times of a
sort, a state filter and a typed search (5 characters, from the last key,
the page's typing delay included) until their rows are painted; the longest
gap between frames over `--idle` seconds of polling; the renderer's memory
(the page's JS heap, its DOM nodes, and the resident memory of each of
chromium's renderer processes) at sign-in and after the idle time; the bytes of an idle
poll; the service's resident memory once it has read the legs, before the
page is opened, while it is open, and 65 s after it is closed.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
import page_test  # noqa: E402

# Runs ACTION, then waits until DONE holds and a frame is painted; calls back
# with the milliseconds taken. (Written into the script: the page's policy
# allows no eval.)
TIMED = """
const callback = arguments[arguments.length - 1];
const start = performance.now();
ACTION;
const wait = () => (DONE) ? requestAnimationFrame(() => callback(performance.now() - start)) : setTimeout(wait, 5);
wait();
"""
FIRST_ROW = "document.querySelector('#legs tbody tr')?.dataset.leg"
ALL_ROWS_ARE = ("[...document.querySelectorAll('#legs tbody tr')].length > 0 && "
                "[...document.querySelectorAll('#legs tbody tr')].every((r) => {})")
FRAME_GAPS = """
const [seconds, callback] = arguments;
let last = performance.now(), longest = 0;
const end = last + seconds * 1000;
const frame = (now) => {
  longest = Math.max(longest, now - last);
  last = now;
  if (now < end) requestAnimationFrame(frame); else callback(longest);
};
requestAnimationFrame(frame);
"""


def timed(driver, action, done):
    return driver.execute_async_script(TIMED.replace("ACTION", action or "0").replace("DONE", done))


def renderer_memory(driver):
    """(the page's JS heap, its DOM nodes) as the renderer counts them."""
    metrics = {m["name"]: m["value"] for m in driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
    return metrics["JSHeapUsedSize"], metrics["Nodes"]


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def renderers_kib():
    """The resident memory of each chromium renderer process, largest first
    (the page's renderer, then any spare one chromium keeps ready)."""
    sizes = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if b"--type=renderer" in cmdline.read():
                    sizes.append(resident_kib(pid))
        except OSError:
            pass
    return sorted(sizes, reverse=True)


def service_has_read_legs(service):
    """Whether a summary of every leg is answered at once (the index is read)."""
    request = urllib.request.Request(service.url + "/v1/legs/summary",
                                     headers={"Authorization": "Bearer " + service.read_token})
    start = time.monotonic()
    with urllib.request.urlopen(request) as answer:
        answer.read()
    return time.monotonic() - start < 0.1


def mb(value):
    return f"{value / 1e6:.1f} MB"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--legctl", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--legs", type=int, default=100000)
    parser.add_argument("--idle", type=int, default=30)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="page-fleet-") as directory:
        fixture = os.path.join(directory, "fleet.json")
        page_test.fleet_fixture(fixture, args.legs)
        service = page_test.Service(args.legctl, args.examples, directory, [fixture])
        try:
            # The service reads every leg as it starts: its size once it has them.
            page_test.wait_for("the service's index of the legs", lambda: service_has_read_legs(service))
            service_before = resident_kib(service.process.pid)
            with page_test.browser(1280, 800) as driver:
                from selenium.webdriver.common.by import By
                driver.execute_cdp_cmd("Performance.enable", {})
                driver.set_script_timeout(args.idle + 60)
                driver.get(service.url + "/")
                page_test.wait_for("the sign-in form", lambda: page_test.visible(driver, "#token"))
                driver.find_element(By.ID, "token").send_keys(service.read_token)
                painted = timed(driver, "document.querySelector('#sign-in-form button').click()",
                                "document.querySelectorAll('#legs tbody tr').length > 0")
                at_start = renderer_memory(driver) + (renderers_kib(),)
                sort = timed(driver, "document.querySelector('th[data-key=id] button').click()",
                             f"{FIRST_ROW} === '1'")
                state = timed(driver, "const s = document.querySelector('#filter-state'); s.value = 'flapping';"
                              "s.dispatchEvent(new Event('change'))",
                              ALL_ROWS_ARE.format("r.dataset.state === 'flapping'"))
                search = driver.find_element(By.ID, "search")
                search.send_keys("fleet")
                typed = timed(driver, "", ALL_ROWS_ARE.format("r.textContent.includes('fleet')") +
                              " && location.hash.includes('q=fleet')")
                driver.get(service.url + "/#/")
                page_test.wait_for("the first screen", lambda: driver.execute_script(
                    f"return {FIRST_ROW} !== undefined && !location.hash.includes('q=')"))
                driver.execute_script("performance.setResourceTimingBufferSize(100000)")
                gap = driver.execute_async_script(FRAME_GAPS, args.idle)
                polls = driver.execute_script(
                    "return performance.getEntriesByType('resource').filter((e) => e.name.includes('/v1/changes'))"
                    ".map((e) => e.transferSize);")
                status = driver.find_element(By.ID, "status")
                after = renderer_memory(driver) + (renderers_kib(),)
                service_open = resident_kib(service.process.pid)
                print(f"page_fleet: {args.legs} legs, chromium 1280x800")
                print(f"  sign-in to rows painted {painted:.0f} ms; sort by id {sort:.0f} ms; "
                      f"state filter {state:.0f} ms; 5 characters typed {typed:.0f} ms from the last key")
                print(f"  over {args.idle} s of polling: longest frame gap {gap:.0f} ms, {len(polls)} polls of "
                      f"{statistics.median(polls) if polls else 0:.0f} bytes (median, headers included); "
                      f"status line {'red' if 'bad' in status.get_attribute('class') else 'green'}")
                for when, (heap, nodes, resident) in [("at sign-in", at_start), (f"after {args.idle} s", after)]:
                    print(f"  renderer {when}: JS heap {mb(heap)}, {nodes:.0f} DOM nodes, resident "
                          + " + ".join(mb(kib * 1024) for kib in resident) + " (each renderer process)")
            # It gives back what the answers took at its next minute's reading of the legs.
            time.sleep(65)
            print(f"  service resident: {mb(service_before * 1024)} before the page, {mb(service_open * 1024)} "
                  f"with it open, {mb(resident_kib(service.process.pid) * 1024)} 65 s after it closed")
        finally:
            service.close()


if __name__ == "__main__":
    main()
