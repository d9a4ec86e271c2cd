"""sabrel-view: an experiment in the browser, world by world."""
from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path

from ..files.epochs import epoch_files
from ..files.folder import ExperimentError, Layout, load_settings, replicates_on_disk
from ..files.programs import ProgramsError, find_programs
from ..view.build import build_page, is_view_page
from ..view.serve import ServeError, serve

SHOWN = 3  # replicates written when none are named


class Refused(Exception):
    """Input that cannot be used: said with status 2."""


def port(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = -1
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"{text!r} is not a port number (0 to 65535; 0: any free one)")
    return value


def replicate(text: str) -> int | str:
    if text == "all":
        return text
    if not text.isdigit():
        raise argparse.ArgumentTypeError(f"{text!r} is not a replicate number (or 'all')")
    return int(text)


def jobs(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of workers from 1")
    return int(text)


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="sabrel-view",
        description="Writes an interactive page of an experiment (default DIR/view/index.html): "
        "the world of each replicate at each saved epoch, coloured by clade, organism type, "
        "privilege or opcode, every cell's instruction and organism, and the series of the "
        "replicate under it. It opens from the file system; --serve also serves it on "
        "127.0.0.1.",
        epilog="Exit status: 0 done; 1 an epoch file or table left out because it cannot be read "
        "(named), or "
        "a file that cannot be written; 2 wrong arguments, a folder that is not an experiment, "
        "a replicate that does not exist.")
    parser.add_argument("dir", type=Path, metavar="DIR", help="experiment folder made by sabrel-evolve")
    parser.add_argument("-o", "--output", type=Path, metavar="OUT",
                        help="folder of the page [DIR/view]")
    parser.add_argument("--replicate", type=replicate, nargs="+", metavar="R",
                        help=f"the replicates shown, or 'all' [the first {SHOWN} that have an epoch]")
    parser.add_argument("--serve", type=port, nargs="?", const=8000, metavar="PORT",
                        help="then serve the page on http://127.0.0.1:PORT/ until interrupted "
                        "[8000; 0: any free port]")
    parser.add_argument("--jobs", type=jobs, default=min(2, os.cpu_count() or 1), metavar="N",
                        help="worlds read at once [2, or 1 on one core]")
    parser.add_argument("--bin", type=Path, metavar="BINDIR",
                        help="folder holding sabrel-stats [PATH, else the project's build/]")
    return parser.parse_args(argv)


def choose(layout: Layout, declared: int, asked: list[int | str] | None) -> list[int]:
    """The replicates to write; Refused for one that does not exist."""
    on_disk = replicates_on_disk(layout, declared)
    with_epochs = [r for r in on_disk if epoch_files(layout, r)]
    if not with_epochs:
        raise Refused(f"{layout.root}: no replicate has a saved epoch yet")
    if asked is None:
        return with_epochs[:SHOWN]
    if "all" in asked:
        return with_epochs
    chosen = list(dict.fromkeys(asked))
    for r in chosen:
        if r >= declared:
            span = f"0 to {declared - 1}" if declared > 1 else "0"
            raise Refused(f"replicate {r} does not exist in {layout.root} (its replicates are "
                          f"{span})")
        if r not in on_disk:
            raise Refused(f"replicate {r} of {layout.root} has no folder (world-{r}) yet")
        if r not in with_epochs:
            raise Refused(f"replicate {r} of {layout.root} has no saved epoch yet")
    return sorted(chosen)  # type: ignore[arg-type]


def progress(done: int, total: int) -> None:
    if sys.stderr.isatty():
        print(f"\rsabrel-view: {done}/{total} worlds", end="" if done < total else "\n",
              file=sys.stderr, flush=True)


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    try:
        if not args.dir.is_dir():
            raise Refused(f"{args.dir}: " + ("is not a folder" if args.dir.exists() else "no such folder"))
        layout = Layout(args.dir)
        try:
            settings = load_settings(layout)
        except ExperimentError as error:
            raise Refused(str(error)) from None
        replicates = choose(layout, settings.replicates, args.replicate)
        out = args.output if args.output is not None else layout.root / "view"
        if out.exists() and not out.is_dir():
            raise Refused(f"-o {out}: is a file, not a folder")
        if (out / "index.html").exists() and not is_view_page(out / "index.html"):
            raise Refused(f"-o {out}: its index.html is not a page of sabrel-view, and would be "
                          "replaced: choose another folder")
        try:
            stats = find_programs(args.bin).stats
        except ProgramsError as error:
            raise Refused(str(error)) from None
    except Refused as error:
        print(f"sabrel-view: {error}", file=sys.stderr)
        return 2
    try:
        written = build_page(layout, settings, replicates, out, stats, args.jobs, progress)
    except OSError as error:
        print(f"sabrel-view: {error}", file=sys.stderr)
        return 1
    for message in written.damaged:
        print(f"sabrel-view: warning: {message}; that epoch is left out (the page names it)",
              file=sys.stderr)
    shown = ", ".join(map(str, replicates))
    kept = f", {written.epochs - written.read} of them kept from the page before" \
        if written.read < written.epochs else ""
    print(f"page: {written.page} (replicates {shown}; {written.epochs} worlds{kept}; "
          f"{written.bytes / 1e6:.1f} MB; {written.seconds:.1f} s)")
    others = len(replicates_on_disk(layout, settings.replicates)) - len(replicates)
    if others > 0:
        print(f"{others} other replicates not written: --replicate R ... or --replicate all")
    status = 1 if written.damaged else 0
    if args.serve is not None:
        try:
            serve(out, args.serve)
        except ServeError as error:
            print(f"sabrel-view: {error}", file=sys.stderr)
            return 1
    return status
