"""Checks that a report page shows every picture, in a real headless
Chromium, and takes a screenshot of it.

Three checks, any failure fails: every <img> of the page names a file beside
it that decodes whole as an image; the page holds no script and fetches
nothing from the network; and Chromium, loading the page in a frame of a
checking page of our own, finds every image loaded with a width (a missing
or undecodable file has none).
"""
from __future__ import annotations

import argparse
import os
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from html import escape
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import unquote, urlsplit

CHROMIUM = Path("/usr/bin/chromium")
CHROMIUM_FLAGS = (
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--hide-scrollbars",
)
TIMEOUT = 120  # seconds for one Chromium run
MAX_HEIGHT = 16000  # pixels of the screenshot at most


class _Refs(HTMLParser):
    def __init__(self) -> None:
        super().__init__()
        self.images: list[str] = []
        self.scripts = 0
        self.external: list[str] = []

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        a = dict(attrs)
        if tag == "script":
            self.scripts += 1
        if tag == "img":
            self.images.append(a.get("src") or "")
        for name in ("src", "href"):
            value = a.get(name) or ""
            if urlsplit(value).scheme or value.startswith("//"):
                self.external.append(value)
        if any(name.startswith("on") for name in a):
            self.scripts += 1


@dataclass(frozen=True)
class PageRefs:
    images: list[str]
    problems: list[str]


def page_refs(html_text: str) -> PageRefs:
    refs = _Refs()
    refs.feed(html_text)
    problems = []
    if refs.scripts:
        problems.append(f"the page holds {refs.scripts} script(s)")
    problems += [f"the page refers outside itself: {v}" for v in refs.external]
    if not refs.images:
        problems.append("the page shows no picture")
    return PageRefs(refs.images, problems)


def check_image_files(report: Path, sources: list[str]) -> list[str]:
    """Each picture a file in the report's folder that decodes whole."""
    from PIL import Image

    problems = []
    base = report.parent.resolve()
    for src in sources:
        path = (base / unquote(src)).resolve()
        if urlsplit(src).scheme or not path.is_relative_to(base):
            problems.append(f"picture {src!r} is not a file beside the page")
            continue
        try:
            with Image.open(path) as image:
                image.load()
        except FileNotFoundError:
            problems.append(f"picture {src} is missing")
        except (OSError, SyntaxError, ValueError) as error:
            problems.append(f"picture {src} does not decode: {error}")
    return problems


CHECK_PAGE = """<!DOCTYPE html><html><body>
<iframe id="page" src="{src}" style="width:{width}px;height:900px"></iframe>
<script>
const frame = document.getElementById("page");
frame.addEventListener("load", () => {{
  let out;
  try {{
    const doc = frame.contentDocument;
    const images = Array.from(doc.images);
    const broken = images.filter(i => !(i.complete && i.naturalWidth > 0)).map(i => i.getAttribute("src"));
    out = ["IMAGES", images.length, "HEIGHT", doc.documentElement.scrollHeight, "BROKEN"].concat(broken).join(" ");
  }} catch (e) {{
    out = "ERROR " + e;
  }}
  const p = document.createElement("pre");
  p.id = "result";
  p.textContent = out;
  document.body.appendChild(p);
}});
</script></body></html>
"""


def run_chromium(chromium: Path, args: list[str], profile: Path) -> str:
    """Runs Chromium in a session of its own; on a time-out that session is killed."""
    command = [str(chromium), *CHROMIUM_FLAGS, f"--user-data-dir={profile}", *args]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, start_new_session=True)
    try:
        out, err = process.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise RuntimeError(f"Chromium did not finish within {TIMEOUT} s") from None
    if process.returncode != 0:
        raise RuntimeError(f"Chromium failed with status {process.returncode}: {err.strip()[-500:]}")
    return out


@dataclass(frozen=True)
class BrowserView:
    images: int
    height: int
    broken: list[str]


def browser_view(chromium: Path, report: Path, width: int, work: Path) -> BrowserView:
    check = work / "check.html"
    check.write_text(CHECK_PAGE.format(src=escape(report.resolve().as_uri()), width=width))
    dom = run_chromium(chromium, ["--allow-file-access-from-files", "--virtual-time-budget=15000",
                                  "--dump-dom", check.as_uri()], work / "profile-check")
    start = dom.find('<pre id="result">')
    if start < 0:
        raise RuntimeError("Chromium did not finish loading the page")
    words = dom[start + len('<pre id="result">'):].split("<", 1)[0].split()
    if not words or words[0] != "IMAGES":
        raise RuntimeError(f"Chromium could not look into the page: {' '.join(words)}")
    return BrowserView(int(words[1]), int(words[3]), words[5:])


def screenshot(chromium: Path, report: Path, out: Path, width: int, height: int, work: Path) -> None:
    run_chromium(chromium, [f"--screenshot={out.resolve()}", f"--window-size={width},{height}",
                            report.resolve().as_uri()], work / "profile-shot")
    if not out.is_file():
        raise RuntimeError(f"Chromium wrote no screenshot {out}")


def check_report(report: Path, out: Path, width: int = 1400, chromium: Path = CHROMIUM) -> list[str]:
    """Problems found (none: the page is good and the screenshot taken)."""
    try:
        text = report.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        return [f"{report}: cannot read: {error}"]
    refs = page_refs(text)
    problems = refs.problems + check_image_files(report, refs.images)
    with tempfile.TemporaryDirectory(prefix="report-screenshot-") as tmp:
        try:
            view = browser_view(chromium, report, width, Path(tmp))
            problems += [f"Chromium shows no picture for {src}" for src in view.broken]
            if view.images != len(refs.images):
                problems.append(f"Chromium found {view.images} pictures, the page names {len(refs.images)}")
            if not problems:  # a failed check needs no picture of the page
                screenshot(chromium, report, out, width, min(max(view.height, 600), MAX_HEIGHT), Path(tmp))
        except (RuntimeError, OSError) as error:
            problems.append(str(error))
    return problems


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="report-screenshot",
        description="Opens a report page in headless Chromium, takes a screenshot of the whole "
        "page and fails if a picture is missing or broken.")
    parser.add_argument("report", type=Path, help="the report.html to check")
    parser.add_argument("out", type=Path, help="the screenshot to write (PNG)")
    parser.add_argument("--width", type=int, default=1400, help="window width in pixels [1400]")
    parser.add_argument("--chromium", type=Path, default=CHROMIUM, help=f"the browser [{CHROMIUM}]")
    args = parser.parse_args(argv)
    if not os.access(args.chromium, os.X_OK):
        print(f"report-screenshot: no browser at {args.chromium} (apt-get install chromium)", file=sys.stderr)
        return 2
    problems = check_report(args.report, args.out, args.width, args.chromium)
    for p in problems:
        print(f"report-screenshot: {args.report}: {p}", file=sys.stderr)
    if problems:
        return 1
    print(f"{args.report}: every picture shown; screenshot {args.out}")
    return 0
