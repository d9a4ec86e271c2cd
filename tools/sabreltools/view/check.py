"""Measuring a written page in headless Chromium: the time until its first
world is drawn, the frame rate while it plays, and a screenshot with a cell's
panel open. Needs Debian's chromium, chromium-driver and python3-selenium."""
from __future__ import annotations

import argparse
import json
import shutil
import sys
import tempfile
import time
from pathlib import Path

FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync")
DRIVER = "/usr/bin/chromedriver"
WAIT_READY = ("const done = arguments[arguments.length - 1];"
              "const wait = () => window.sabrelView ? window.sabrelView.ready.then(done) : "
              "setTimeout(wait, 5); wait();")


def measure(page: Path, fragment: str, play: float, screenshot: Path | None, cell: int | None,
            width: int, height: int) -> dict:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    for flag in FLAGS:
        options.add_argument(flag)
    profile = tempfile.mkdtemp(prefix="sabrel-view-check-")
    options.add_argument(f"--user-data-dir={profile}")
    options.add_argument(f"--window-size={width},{height}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.set_script_timeout(max(60, play * 4))
    try:
        url = page.absolute().as_uri() + (f"#{fragment}" if fragment else "")
        started = time.monotonic()
        driver.get(url)
        driver.execute_async_script(WAIT_READY)
        found = {"page": str(page), "seconds_to_first_world_seen_by_the_driver":
                 round(time.monotonic() - started, 3)}
        found.update(driver.execute_script("return window.sabrelView.timings()"))
        if play > 0:
            driver.execute_script("window.sabrelView.go({epoch: 0}); window.sabrelView.play()")
            time.sleep(play)
            found["playing"] = driver.execute_script(
                "const s = window.sabrelView.playStats(); window.sabrelView.pause(); return s")
        if cell is not None:
            driver.execute_async_script("const done = arguments[arguments.length - 1];"
                                        "window.sabrelView.go({cell: arguments[0]}).then(done);", cell)
            found["cell"] = driver.execute_script("return window.sabrelView.cell(arguments[0])", cell)
        found["state"] = driver.execute_script("return window.sabrelView.state()")
        if screenshot is not None:
            driver.save_screenshot(str(screenshot))
        found["console_errors"] = [e["message"] for e in driver.get_log("browser")
                                   if e["level"] == "SEVERE"]
        return found
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="view-check", description="Opens a page written by sabrel-view in headless Chromium "
        "and prints, as JSON, the time until its first world is drawn, the frame rate while it "
        "plays from the first epoch, and what the page says of a cell; status 1 on an error in "
        "the browser's console.")
    parser.add_argument("page", type=Path, help="OUT/index.html of sabrel-view")
    parser.add_argument("--at", default="", metavar="FRAGMENT",
                        help="the state to open, e.g. 'replicate=1&epoch=50&colour=type'")
    parser.add_argument("--play", type=float, default=0, metavar="SECONDS",
                        help="play from the first epoch for this long and measure it [0: do not]")
    parser.add_argument("--cell", type=int, metavar="I", help="then open the panel of cell I")
    parser.add_argument("--screenshot", type=Path, metavar="OUT.png", help="a screenshot at the end")
    parser.add_argument("--size", default="1500,1300", metavar="W,H", help="the window [1500,1300]")
    args = parser.parse_args(argv)
    if not args.page.is_file():
        parser.error(f"{args.page}: no such file")
    try:
        width, height = (int(v) for v in args.size.split(","))
    except ValueError:
        parser.error(f"--size {args.size!r} is not W,H")
    found = measure(args.page, args.at, args.play, args.screenshot, args.cell, width, height)
    print(json.dumps(found, indent=2))
    return 1 if found["console_errors"] else 0


if __name__ == "__main__":
    sys.exit(main())
