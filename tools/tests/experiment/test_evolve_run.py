"""sabrel-evolve end to end: a short experiment, stopping and resuming it, a
replicate that fails, and the tasks a cluster executor runs."""
from __future__ import annotations

import json
import os
import re
import signal
import subprocess
from pathlib import Path

import pytest
import zstandard
from evolve_helpers import (
    EVOLVE,
    MARKER,
    SMALL,
    SPENDER,
    alive,
    copy_experiment,
    evolve,
    evolve_command,
    experiment_files,
    failing_programs,
    molecules,
    other_programs,
    slow_programs,
    stand_in_sabrel,
    start_and_wait_for_an_epoch,
    started_copy,
    stats_without_cpu,
    temporaries,
)

EPOCHS, REPLICATES, SEED = 3, 2, 11


def seal(text: str, label: str) -> str:
    return re.findall(rf"^;MD5 ([0-9a-f]{{32}}) {re.escape(label)}$", text, re.M)[-1]


def epoch_text(world: Path, epoch: int) -> str:
    """An epoch's state file, plain (the newest) or packed."""
    plain = world / f"epoch-{epoch:04d}.state"
    if plain.exists():
        return plain.read_text()
    packed = plain.with_name(plain.name + ".zst")
    return zstandard.ZstdDecompressor().decompress(packed.read_bytes()).decode()


def cells_by_tag(text: str) -> dict[str, list[tuple[int, int]]]:
    """(index, privilege) of every non-blank cell, by its tag, straight from the file."""
    found: dict[str, list[tuple[int, int]]] = {}
    for index, line in enumerate(molecules(text)):
        if line != "M":
            fields = line.split()
            held = int(fields[4], 16)
            found.setdefault(fields[1][8:], []).append((index, held - ((held >> 63) << 64)))
    return found


def expected_row(sabrel: Path, text: str, epoch: int, lineage: list[str]) -> list[str]:
    """A stats row (without the CPU time) counted straight from the file and
    from sabrel's census of it."""
    tagged = slices = privilege = lineage_cells = lineage_slices = 0
    cores = set()
    for tag, cells in cells_by_tag(text).items():
        for index, held in cells:
            tagged += 1
            slices += held != 0
            privilege += held
            cores.add(index // 256)
            if epoch >= 1 and tag in lineage:
                lineage_cells += 1
                lineage_slices += held != 0
    free = re.findall(r"^C F (-?\d+)$", text, re.M)[-1]
    census = subprocess.run([str(sabrel), "-@", "-"], input="$\n;META\n" + text,
                            capture_output=True, text=True, check=True).stdout
    counts = [(int(m.group(2)), m.group(1)) for m in
              re.finditer(r"^G MD5 (\w+) FREQ (\d+) ", census, re.M)]
    top = max(counts, key=lambda c: c[0], default=(0, "-"))  # the first of equals
    return [str(v) for v in (epoch, tagged, slices, privilege, free, len(cores),
                             lineage_cells, lineage_slices, len(counts), top[0], top[1])]


def own_tag(sabrel: Path, genesis: Path, warrior: Path, folder: Path) -> str:
    """The digest of a warrior's own listing: what sabrel gives it when it runs alone."""
    empty = folder / "empty.state"
    empty.write_bytes(subprocess.run([str(genesis), "--free", "0", "--seed", "1"],
                                     capture_output=True, check=True).stdout)
    out = subprocess.run([str(sabrel), "-@", str(empty), str(warrior)], capture_output=True,
                         text=True, check=True).stdout
    return re.findall(r"^;MD5 (\w+) I$", out, re.M)[0]


def test_short_experiment_end_to_end(reference, sabrel: Path, genesis: Path, tmp_path: Path):
    root, result = reference
    settings = json.loads((root / "experiment.json").read_text())
    assert settings["format"] == 2 and "lineage_tag" not in settings
    tags = [a["tag"] for a in settings["ancestors"]]
    assert tags == [own_tag(sabrel, genesis, w, tmp_path) for w in (SPENDER, MARKER)]
    assert (settings["seed"], settings["epochs"], settings["reintroduce"]) == (SEED, EPOCHS, 2)
    lines = result.stdout.splitlines()
    for r in range(REPLICATES):
        world = root / f"world-{r}"
        assert sorted(p.name for p in world.iterdir()) == [
            ".checked.tsv", ".lock", "abundance.tsv", "epoch-0000.state.zst",
            "epoch-0001.state.zst", "epoch-0002.state.zst", "epoch-0003.state", "lineages.tsv",
            "organisms.tsv", "stats.tsv", "types.tsv"]
        rows = stats_without_cpu(world / "stats.tsv")
        assert rows[0] == ["epoch", "tagged_cells", "slices", "cell_privilege", "free_pool",
                           "cores", "lineage_cells", "lineage_slices", "genotypes",
                           "top_genotype_count", "top_genotype"]
        lineages = [line.split("\t") for line in (world / "lineages.tsv").read_text()
                    .splitlines()[1:]]
        previous = None
        for epoch in range(EPOCHS + 1):
            text = epoch_text(world, epoch)
            # sabrel's reader takes the file back and finds the sealed world.
            again = subprocess.run([str(sabrel), "-@", "-"], input=text, capture_output=True,
                                   text=True)
            assert again.returncode == 0, again.stderr
            assert seal(again.stdout, "M(0)") == seal(text, "M(1)")
            if previous is not None:  # each epoch continues the one before
                assert seal(text, "M(0)") == seal(previous, "M(1)")
            previous = text
            # Genesis with seed S+R; the ancestors in epochs 1 and 1+2, each
            # listed with its own tag.
            assert (f";SEED {SEED + r}\n" in text) == (epoch == 0)
            listed = re.findall(r"^;MD5 (\w+) I$", text, re.M)
            assert listed == (tags if epoch in (1, 3) else [])
            assert rows[1 + epoch] == expected_row(sabrel, text, epoch, tags)
            # Each ancestor's clade is the cells of its tag.
            by_tag = cells_by_tag(text)
            mine = [row for row in lineages if row[0] == str(epoch)]
            assert [(row[1], row[2]) for row in mine] == [
                ("spender.red", tags[0]), ("marker.red", tags[1])]
            for row in mine:
                cells = by_tag.get(row[2], [])
                assert int(row[3]) == len(cells)
                assert int(row[4]) == sum(1 for _, held in cells if held != 0)
                # Living organisms and bodies split the organisms; each living
                # one holds a slice of the clade, in a core of the clade.
                organisms, living, bodies = int(row[6]), int(row[11]), int(row[12])
                assert living + bodies == organisms and living <= int(row[4])
                assert int(row[16]) <= min(int(row[5]), living)
            assert sum(int(row[3]) for row in mine) == int(rows[1 + epoch][6])
            assert any(line.startswith(f"world-{r} epoch {epoch}/3: {rows[1 + epoch][1]} "
                                       "tagged cells") for line in lines)
        assert re.fullmatch(r"\d+\.\d{3}", (world / "stats.tsv").read_text()
                            .splitlines()[-1].split("\t")[-1])
    finals = b"".join((root / f"world-{r}" / "epoch-0003.state").read_bytes()
                      for r in range(REPLICATES))
    assert (root / "final.meta").read_bytes() == b"$\n;META\n" + finals
    census = subprocess.run([str(sabrel), "-@", str(root / "final.meta")], capture_output=True,
                            check=True).stdout
    assert (root / "census.txt").read_bytes() == census
    assert sorted(p.name for p in root.iterdir()) == [
        ".lock", "ancestors", "census.txt", "experiment.json", "final.meta", "world-0",
        "world-1"]


@pytest.mark.parametrize("signum, group", [
    (signal.SIGTERM, False),
    (signal.SIGINT, True),  # Ctrl-C on a terminal: sabrel ignores it
    (signal.SIGHUP, True),  # the terminal closed
])
def test_stopped_driver_stops_its_runs_and_resumes_to_the_same_bytes(
        bin_dir, tmp_path, reference, signum, group):
    root = tmp_path / "exp"
    slow = slow_programs(bin_dir, tmp_path / "slow")
    driver, children = start_and_wait_for_an_epoch(evolve_command(slow, root, *SMALL))
    (os.killpg if group else os.kill)(driver.pid, signum)
    out, err = driver.communicate(timeout=60)
    assert driver.returncode == 128 + signum, err
    assert f"Stopped by {signal.Signals(signum).name}" in err
    assert f"Resume with: {EVOLVE} {root}" in err
    assert "Traceback" not in err and "failed" not in err
    assert [pid for pid in children if alive(pid)] == []
    assert temporaries(root) == []
    assert not (root / "final.meta").exists()
    # The rows on disk are those of the complete epochs, no more.
    for r in range(REPLICATES):
        complete = len(list((root / f"world-{r}").glob("epoch-*.state*")))
        stats = root / f"world-{r}" / "stats.tsv"
        rows = stats_without_cpu(stats)[1:] if stats.exists() else []
        assert [row[0] for row in rows] == [str(e) for e in range(complete)]

    result = evolve(bin_dir, root, *SMALL)
    assert result.returncode == 0, result.stderr
    assert "Resuming" in result.stdout
    assert experiment_files(root) == experiment_files(reference[0])
    for r in range(REPLICATES):
        stats = f"world-{r}/stats.tsv"
        assert stats_without_cpu(root / stats) == stats_without_cpu(reference[0] / stats)


def test_killed_driver_resumes_to_the_same_bytes(bin_dir, tmp_path, reference):
    root = tmp_path / "exp"
    slow = slow_programs(bin_dir, tmp_path / "slow")
    driver, _ = start_and_wait_for_an_epoch(evolve_command(slow, root, *SMALL))
    # SIGKILL cannot be caught: end the whole process group, sabrel included.
    os.killpg(driver.pid, signal.SIGKILL)
    driver.communicate(timeout=60)
    assert temporaries(root)  # what the killed epoch left behind

    result = evolve(bin_dir, root)  # settings left out: the stored ones
    assert result.returncode == 0, result.stderr
    assert temporaries(root) == []
    assert experiment_files(root) == experiment_files(reference[0])


def test_deleted_last_epoch_is_run_again_from_the_one_before(bin_dir, tmp_path, reference):
    root = copy_experiment(reference[0], tmp_path)
    (root / "world-1" / "epoch-0003.state").unlink()
    result = evolve(bin_dir, root)
    assert result.returncode == 0, result.stderr
    ran = [line for line in result.stdout.splitlines() if re.match(r"world-\d epoch ", line)]
    assert len(ran) == 1 and ran[0].startswith("world-1 epoch 3/3: ")
    assert experiment_files(root) == experiment_files(reference[0])
    assert stats_without_cpu(root / "world-1" / "stats.tsv") == stats_without_cpu(
        reference[0] / "world-1" / "stats.tsv")


def test_a_failing_replicate_is_reported_and_the_others_go_on(bin_dir, tmp_path, reference):
    root = copy_experiment(reference[0], tmp_path)
    for r in range(REPLICATES):
        (root / f"world-{r}" / "epoch-0003.state").unlink()
    failing = failing_programs(bin_dir, tmp_path / "failing", "world-1/epoch-0002.state")

    result = evolve(failing, root)
    assert result.returncode == 1
    assert "world-1 failed: epoch 3: sabrel-introduce exited with status 1:\n" \
           "Error reading the world: the disk is on fire" in result.stderr
    assert "failed: world-1 (see failed.txt" in result.stderr
    assert "world-1: FAILED after epoch 2 of 3" in result.stdout
    assert "Final worlds" not in result.stdout
    failed = (root / "world-1" / "failed.txt").read_text()
    assert "status 1" in failed and "the disk is on fire" in failed
    # world-0 went on to its end; nothing final was written.
    assert (root / "world-0" / "epoch-0003.state").read_bytes() == (
        reference[0] / "world-0" / "epoch-0003.state").read_bytes()
    assert not (root / "world-1" / "epoch-0003.state").exists()
    assert not (root / "final.meta").exists() and not (root / "census.txt").exists()
    assert temporaries(root) == []

    result = evolve(bin_dir, root)  # the real sabrel again
    assert result.returncode == 0, result.stderr
    assert not (root / "world-1" / "failed.txt").exists()
    assert experiment_files(root) == experiment_files(reference[0])


@pytest.mark.parametrize("body, says", [
    # An epoch's run that ends well but whose output was cut short.
    ("if not any(a.endswith('.state') for a in read):\n    os.execv(real, [real] + args)\n"
     "out = subprocess.run([real] + args, capture_output=True).stdout\n"
     "sys.stdout.buffer.write(out[:out.rstrip(b'\\n').rfind(b'\\n') + 1])\n",
     "epoch 1: sabrel-introduce exited with status 0 but its output does not end with the "
     "final seal line"),
    # Another sabrel, whose listing of the ancestors is not the one they were checked with.
    (f"if any(a.endswith('.red') for a in args):\n    args.append({str(MARKER)!r})\n"
     "os.execv(real, [real] + args)\n",
     "epoch 1: sabrel-introduce exited with status 0 but its output lists warriors with the "
     "digests "),
    # A sound world, with the ancestors' listing, that is not the run of the epoch before:
    # the run of the run of it.
    ("if any(a.endswith('.red') for a in args):\n"
     "    import tempfile\n"
     "    first = subprocess.run([real] + args, capture_output=True).stdout\n"
     "    with tempfile.NamedTemporaryFile(suffix='.state', delete=False) as t:\n"
     "        t.write(first)\n"
     "    os.execv(real, [real, '-@', t.name] + [a for a in args if a.endswith('.red')])\n"
     "os.execv(real, [real] + args)\n",
     "epoch 1: sabrel-introduce exited with status 0 but its output does not continue "
     "epoch-0000.state"),
])
def test_an_epoch_that_ends_well_but_is_not_right_is_refused(bin_dir, tmp_path, reference,
                                                             body, says):
    root = started_copy(reference[0], tmp_path)
    programs = stand_in_sabrel(bin_dir, tmp_path / "stand-in", body)
    result = evolve(programs, root, "--task-replicate", "0")
    assert result.returncode == 1
    assert says in result.stderr, result.stderr
    assert sorted(p.name for p in (root / "world-0").glob("epoch-*")) == ["epoch-0000.state"]
    assert temporaries(root) == []
    assert (root / "world-0" / "stats.tsv").read_text().count("\n") == 2  # header, epoch 0


def test_a_genesis_world_of_another_seed_is_refused(bin_dir, tmp_path, reference):
    """sabrel-genesis that writes a sound world of another seed than the
    replicate's: epoch 0 is not kept, and the replicate fails saying so."""
    root = started_copy(reference[0], tmp_path)
    programs = other_programs(bin_dir, tmp_path / "stand-in")
    (programs / "sabrel-genesis").unlink()
    (programs / "sabrel").symlink_to(bin_dir / "sabrel")
    wrapper = programs / "sabrel-genesis"
    wrapper.write_text("#!/usr/bin/python3\nimport os, sys\nargs = sys.argv[1:]\n"
                       "k = args.index('--seed') + 1\nargs[k] = str(int(args[k]) + 1)\n"
                       f"os.execv({str(bin_dir / 'sabrel-genesis')!r}, ['sabrel-genesis'] + args)\n")
    wrapper.chmod(0o755)
    result = evolve(programs, root, "--task-replicate", "0")
    assert result.returncode == 1
    assert "epoch 0: sabrel-genesis exited with status 0 but its output is seeded with 12, not " \
           "11" in result.stderr, result.stderr
    assert not list((root / "world-0").glob("epoch-*"))


def test_cluster_tasks_run_one_replicate_and_finish(bin_dir, tmp_path, reference):
    root = started_copy(reference[0], tmp_path)

    assert evolve(bin_dir, root, "--task-replicate", "1").returncode == 0
    finish = evolve(bin_dir, root, "--task-finish")
    assert finish.returncode == 1
    assert "not complete: world-0" in finish.stderr
    assert not (root / "final.meta").exists()
    assert evolve(bin_dir, root, "--task-replicate", "0", "--epochs", "3").returncode == 0
    assert not (root / "final.meta").exists()  # written only by the finishing task
    assert evolve(bin_dir, root, "--task-finish").returncode == 0
    assert experiment_files(root) == experiment_files(reference[0])


def test_a_stopped_task_removes_its_temporaries_and_resumes(bin_dir, tmp_path, reference):
    root = started_copy(reference[0], tmp_path)
    slow = slow_programs(bin_dir, tmp_path / "slow")
    command = evolve_command(slow, root, "--task-replicate", "0")
    driver, children = start_and_wait_for_an_epoch(command)
    os.kill(driver.pid, signal.SIGTERM)
    _, err = driver.communicate(timeout=60)
    assert driver.returncode == 128 + signal.SIGTERM, err
    assert [pid for pid in children if alive(pid)] == []
    assert temporaries(root) == []
    assert evolve(bin_dir, root, "--task-replicate", "0").returncode == 0
    assert (root / "world-0" / "epoch-0003.state").read_bytes() == (
        reference[0] / "world-0" / "epoch-0003.state").read_bytes()


EXTENDED = ["--ancestor", str(SPENDER), "--ancestor", str(MARKER), "--free", "5000",
            "--seed", "11", "--reintroduce", "2", "--keep", "2"]


def test_an_extended_experiment_is_the_one_started_with_the_larger_numbers(bin_dir, tmp_path):
    at_once = tmp_path / "at-once"
    assert evolve(bin_dir, at_once, *EXTENDED, "--epochs", "6", "--replicates", "3").returncode == 0
    grown = tmp_path / "grown"
    assert evolve(bin_dir, grown, *EXTENDED, "--epochs", "4", "--replicates", "2").returncode == 0
    refused = evolve(bin_dir, grown, "--epochs", "6")
    assert refused.returncode == 2 and "add --extend" in refused.stderr
    lower = evolve(bin_dir, grown, "--extend", "--epochs", "3")
    assert lower.returncode == 2 and "--extend cannot lower to 3" in lower.stderr
    assert evolve(bin_dir, grown, "--extend", "--epochs", "6").returncode == 0
    assert evolve(bin_dir, grown, "--extend", "--replicates", "3").returncode == 0
    assert experiment_files(grown) == experiment_files(at_once)
    for r in range(3):
        stats = f"world-{r}/stats.tsv"
        assert stats_without_cpu(grown / stats) == stats_without_cpu(at_once / stats)
    # Every second epoch's world is kept, and the newest.
    assert sorted(p.name for p in (grown / "world-2").glob("epoch-*")) == [
        "epoch-0000.state.zst", "epoch-0002.state.zst", "epoch-0004.state.zst",
        "epoch-0006.state"]
    assert len(stats_without_cpu(grown / "world-2" / "stats.tsv")) == 1 + 7


def test_an_ancestor_that_leaves_no_cell_is_warned_of(bin_dir, tmp_path):
    # One cell, placed at the start of a quarter, which the end of the run clears.
    dead = tmp_path / "dead.red"
    dead.write_text(";redcode\n;name Dead\n;standard 2004\n        DAT.F $0, $0\n")
    result = evolve(bin_dir, tmp_path / "exp", "--ancestor", str(MARKER), "--ancestor",
                    str(dead), "--epochs", "2", "--replicates", "1", "--free", "5000",
                    "--seed", "3")
    assert result.returncode == 0, result.stderr
    assert "warning: world-0 epoch 1: dead.red left no cell." in result.stderr
    assert "warning: dead.red left no cell after epoch 1 in world-0." in result.stderr
    assert "dead.red: died out at epoch 1 (no cell left since epoch 1)." in result.stdout
