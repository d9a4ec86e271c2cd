#!/usr/bin/python3
"""Checks the rule that an organism is living when one of its cells holds
privilege, on an experiment's saved epochs: whether an organism holding none
(a body) ever runs again, and whether bodies copy.

    bench/living_rule.py DIR [--bin BINDIR] [--replicates N] [--jobs J]

An organism is followed by its place and type: (first cell, type id), as the
tables count births. For every organism present in epoch t (from epoch 1, the
placement, to the one before the last) it counts:

- held by the next epoch: the same place and type is there in t+1, and of
  those, how many hold privilege there;
- ever again: the same place and type holds privilege in any later epoch
  (also after it was gone and something of the same type came back there),
  and "while it stays": before it is first missing;

split by whether it held privilege in t (living) or not (body). And the
births of epoch t+1 (an organism at a place and type not there in t) of the
types present in t, per organism of that type in t, split by whether the
type had a living organism in t or only bodies: a birth of a type that had
only bodies came from another type's program (a chimera, a cut copy) or from
a body that copied.

Prints the counts per replicate and in all.
"""
from __future__ import annotations

import argparse
import sys
from collections import Counter, defaultdict
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))

from sabreltools.files.epochrows import History, type_of  # noqa: E402
from sabreltools.files.epochs import epoch_path, read_epoch  # noqa: E402
from sabreltools.files.folder import Layout, load_settings  # noqa: E402
from sabreltools.files.survey import survey_data  # noqa: E402

FIGURES = ("living", "living_held", "living_held_living", "living_ever", "living_while",
           "body", "body_held", "body_held_living", "body_ever", "body_while",
           "births_of_living_types", "organisms_of_living_types",
           "births_of_body_types", "organisms_of_body_types",
           "body_types", "body_epochs")


def replicate_figures(root: Path, stats: Path, replicate: int) -> Counter:
    layout = Layout(root)
    history = History()
    epochs: list[dict[tuple[int, str], bool]] = []  # epoch - 1 -> (place, type) -> living
    epoch = 1
    while (path := epoch_path(layout, replicate, epoch)) is not None:
        survey = survey_data(stats, read_epoch(path), str(path))
        here = {}
        for run in survey.runs:
            t = type_of(history, survey, run)
            if t is not None:
                here[run.index, t] = run.slices > 0
        epochs.append(here)
        epoch += 1
    figures: Counter = Counter()
    # (place, type) -> the epochs (indices into `epochs`) it is present in
    seen: dict[tuple[int, str], list[int]] = defaultdict(list)
    for i, here in enumerate(epochs):
        for key in here:
            seen[key].append(i)
    last = len(epochs) - 1
    for key, present in seen.items():
        later_living = False
        for n in range(len(present) - 1, -1, -1):
            i = present[n]
            living = epochs[i][key]
            if i < last:
                kind = "living" if living else "body"
                figures[kind] += 1
                nxt = epochs[i + 1].get(key)
                if nxt is not None:
                    figures[kind + "_held"] += 1
                    figures[kind + "_held_living"] += nxt
                figures[kind + "_ever"] += later_living
                # while it stays: the next epochs it is present in without a gap
                stays = False
                m = n + 1
                while m < len(present) and present[m] == present[m - 1] + 1:
                    if epochs[present[m]][key]:
                        stays = True
                        break
                    m += 1
                figures[kind + "_while"] += stays
            later_living = later_living or living
    for i in range(last):
        now, after = epochs[i], epochs[i + 1]
        of_type: Counter = Counter(t for _, t in now)
        living_type = {t for (_, t), alive in now.items() if alive}
        born: Counter = Counter(t for key in after if key not in now for t in [key[1]])
        for t, n in of_type.items():
            kind = "living_types" if t in living_type else "body_types"
            figures["births_of_" + kind] += born[t]
            figures["organisms_of_" + kind] += n
            if t not in living_type:
                figures["body_types"] += 1
        figures["body_epochs"] += 1
    return figures


def share(part: int, whole: int) -> str:
    return f"{part}/{whole} ({100 * part / whole:.2f} %)" if whole else f"{part}/0"


def report(name: str, f: Counter) -> str:
    lines = [f"{name}:"]
    for kind in ("living", "body"):
        lines.append(f"  {kind}: {f[kind]} organism-epochs; same place and type next epoch "
                     f"{share(f[kind + '_held'], f[kind])}, of which living "
                     f"{share(f[kind + '_held_living'], f[kind + '_held'])}; living again later "
                     f"{share(f[kind + '_ever'], f[kind])}, while it stays "
                     f"{share(f[kind + '_while'], f[kind])}")
    lines.append(f"  births next epoch per organism: types with a living organism "
                 f"{f['births_of_living_types']}/{f['organisms_of_living_types']} = "
                 f"{f['births_of_living_types'] / max(1, f['organisms_of_living_types']):.4f}; "
                 f"types of bodies only {f['births_of_body_types']}/"
                 f"{f['organisms_of_body_types']} = "
                 f"{f['births_of_body_types'] / max(1, f['organisms_of_body_types']):.4f}")
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", type=Path)
    parser.add_argument("--bin", type=Path, default=Path(__file__).resolve().parent.parent / "build")
    parser.add_argument("--replicates", type=int, default=None, help="the first N only")
    parser.add_argument("--jobs", type=int, default=1)
    args = parser.parse_args()
    settings = load_settings(Layout(args.folder))
    count = settings.replicates if args.replicates is None else min(args.replicates,
                                                                     settings.replicates)
    total: Counter = Counter()
    with ProcessPoolExecutor(args.jobs) as pool:
        results = pool.map(replicate_figures, [args.folder] * count,
                           [args.bin / "sabrel-stats"] * count, range(count))
        for r, figures in enumerate(results):
            print(report(f"replicate {r}", figures), flush=True)
            total += figures
    print(report(f"all {count} replicates", total))


if __name__ == "__main__":
    main()
