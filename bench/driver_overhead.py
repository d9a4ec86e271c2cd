#!/usr/bin/python3
"""What the experiment driver costs on top of the simulation: one replicate of
the main job's settings run by `sabrel-evolve --jobs 1`, against the same runs
chained by hand (sabrel-genesis, then epoch 1 with the ancestors, then sabrel
continuing each world), in turn, as wall time; checks that both end with the
same world.

    bench/driver_overhead.py [--bin BUILD] [--epochs 40] [--runs 5]

Prints every pair, then the medians and the median of the ratio driver/chain.
"""
from __future__ import annotations

import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ANCESTORS = [ROOT / "examples/settler.red", ROOT / "examples/voyager.red"]
FREE, SEED = 200000, 1


def chained(bin_dir: Path, epochs: int, work: Path) -> tuple[float, bytes]:
    """The runs of one replicate by hand; wall seconds and the last world."""
    start = time.perf_counter()
    previous = work / "epoch-0.state"
    with open(previous, "wb") as out:
        subprocess.run([bin_dir / "sabrel-genesis", "--free", str(FREE), "--seed", str(SEED)],
                       stdout=out, check=True)
    for epoch in range(1, epochs + 1):
        state = work / f"epoch-{epoch}.state"
        command = [bin_dir / "sabrel", "-@", previous]
        if epoch == 1:
            command = [bin_dir / "sabrel-introduce", "-@", previous, *ANCESTORS]
        with open(state, "wb") as out:
            subprocess.run(command, stdout=out, check=True)
        previous = state
    return time.perf_counter() - start, previous.read_bytes()


def driven(bin_dir: Path, epochs: int, work: Path) -> tuple[float, bytes]:
    """The same replicate through sabrel-evolve --jobs 1; wall seconds and the last world."""
    folder = work / "exp"
    command = [sys.executable, ROOT / "tools/sabrel-evolve", folder, "--epochs", str(epochs),
               "--replicates", "1", "--free", str(FREE), "--seed", str(SEED), "--jobs", "1",
               "--bin", bin_dir]
    for ancestor in ANCESTORS:
        command += ["--ancestor", ancestor]
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    return seconds, (folder / "world-0" / f"epoch-{epochs:04d}.state").read_bytes()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", type=Path, default=ROOT / "build")
    parser.add_argument("--epochs", type=int, default=40)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    bin_dir = args.bin.absolute()
    chain_times, driver_times = [], []
    for i in range(1, args.runs + 1):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            hand, last_hand = chained(bin_dir, args.epochs, Path(a))
            drive, last_drive = driven(bin_dir, args.epochs, Path(b))
            shutil.rmtree(a, ignore_errors=True)
        if last_hand != last_drive:
            sys.exit(f"run {i}: the driver's last world differs from the chained runs'")
        chain_times.append(hand)
        driver_times.append(drive)
        print(f"pair {i}: chained {hand:.3f} s  driver {drive:.3f} s  ratio {drive / hand:.3f}")
    ratios = [d / c for d, c in zip(driver_times, chain_times)]
    print(f"chained: median {statistics.median(chain_times):.3f} s; driver: median "
          f"{statistics.median(driver_times):.3f} s; driver/chained: median "
          f"{statistics.median(ratios):.3f} (min {min(ratios):.3f}, max {max(ratios):.3f}); "
          f"{args.epochs} epochs, same last world in all {args.runs} pairs")


if __name__ == "__main__":
    main()
