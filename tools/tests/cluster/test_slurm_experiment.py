"""Experiments through `sabrel-evolve --executor slurm` on a real cluster,
compared byte for byte with the local executor: an uninterrupted run, and a
run whose tasks are cancelled (scancel) and requeued while they run, then
submitted again.

Runs only inside the throwaway cluster of scripts/slurm-cluster, which
scripts/test-slurm starts (it sets SABREL_SLURM_TEST=1)."""
from __future__ import annotations

import json
import subprocess
from pathlib import Path

from evolve_helpers import MARKER, SPENDER, evolve, experiment_files, stats_without_cpu
from slurm_helpers import needs_cluster, wait_for

from sabreltools.cluster import slurm as slurmrun
from sabreltools.files.folder import Layout
from sabreltools.files.epochs import read_epoch
from sabreltools.files.sealed import read_sealed
from sabreltools.files.statsfile import read_stats

pytestmark = needs_cluster


def settings(epochs: int) -> list[str]:
    return ["--ancestor", str(SPENDER), "--ancestor", str(MARKER), "--epochs", str(epochs),
            "--free", "5000", "--replicates", "3", "--seed", "11"]


def results(root: Path) -> dict[str, object]:
    """Every result file (the stats rows less their CPU times); the Slurm
    folder (scripts, logs) is the executor's own, and the report made by the
    follow-up job is left out."""
    files = {k: v for k, v in experiment_files(root).items()
             if not k.startswith(("slurm/", "plots/")) and k != "report.html"}
    stats = {str(p.relative_to(root)): stats_without_cpu(p) for p in root.glob("world-*/stats.tsv")}
    return {"files": files, "stats": stats}


def local_run(bin_dir: Path, root: Path, epochs: int) -> dict[str, object]:
    done = evolve(bin_dir, root, *settings(epochs), "--jobs", "2")
    assert done.returncode == 0, done.stderr
    return results(root)


def rows(layout: Layout, r: int) -> int:
    return len(read_stats(layout.stats(r)))




def test_slurm_equals_local(bin_dir, tmp_path):
    root = tmp_path / "on slurm; 'odd' $name"
    done = evolve(bin_dir, root, *settings(5), "--executor", "slurm", "--wait",
                  "--sbatch-arg=--time=10", timeout=240)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Submitted 3 replicates as job array" in done.stdout
    assert "world-2 epoch 5/5:" in done.stdout  # progress from the stats rows
    expected = local_run(bin_dir, tmp_path / "local", 5)
    got = results(root)
    assert sorted(got["files"]) == sorted(expected["files"])
    assert got == expected
    assert (root / "census.txt").exists() and (root / "final.meta").exists()
    # The follow-up job made the report after the census.
    assert (root / "report.html").exists() and list((root / "plots").glob("*.png"))


def test_cancelled_and_requeued_tasks(bin_dir, tmp_path):
    epochs = 40
    root = tmp_path / "interrupted"
    layout = Layout(root)
    command = [root, *settings(epochs), "--executor", "slurm", "--array-limit", "2"]
    done = evolve(bin_dir, *command)
    assert done.returncode == 0, done.stderr
    assert "Follow: squeue --jobs=" in done.stdout and "scancel" in done.stdout
    jobs = json.loads((root / "slurm" / "jobs.json").read_text())
    array = jobs["array"]

    # Replicates 0 and 1 run (at most 2 at once); stop 0 and requeue 1 midway.
    wait_for("replicate 0 under way", lambda: rows(layout, 0) >= 3)
    subprocess.run(["scancel", f"{array}_0"], check=True)
    wait_for("replicate 1 under way", lambda: rows(layout, 1) >= 3)
    subprocess.run(["scontrol", "requeue", f"{array}_1"], check=True)

    # Attaching with --wait to the jobs still running submits nothing new.
    followed = evolve(bin_dir, *command, "--wait", timeout=240)
    assert "still queued or running; nothing new is submitted" in followed.stdout
    assert followed.returncode == 1, followed.stdout + followed.stderr
    assert "not complete: world-0;" in followed.stderr
    assert "CANCELLED" in followed.stderr
    finish_log = (root / "slurm" / "finish.log").read_text()
    assert "not complete: world-0" in finish_log
    assert not (root / "final.meta").exists() and not (root / "census.txt").exists()
    states = {(t.array_job, t.task): t for t in slurmrun.query([array])}
    assert states[(array, 1)].restarts == 1 and states[(array, 1)].kind == "done"
    assert "restart 1," in (root / "slurm" / "replicate-1.log").read_text()
    # The cancelled replicate left complete epochs only, and no temporary file
    # (the lock and the row cache are hidden too).
    left = sorted(p.name for p in layout.world(0).iterdir())
    assert [n for n in left if n.startswith(".") and n not in (".lock", ".checked.tsv")] == []
    states_files = [layout.world(0) / n for n in left if n.startswith("epoch-")]
    assert 2 <= len(states_files) <= epochs
    assert all(read_sealed(read_epoch(p)).sound for p in states_files)  # packed or plain

    again = evolve(bin_dir, *command, "--wait", timeout=240)
    assert again.returncode == 0, again.stdout + again.stderr
    assert "Submitted 1 replicate as job array" in again.stdout
    assert json.loads((root / "slurm" / "jobs.json").read_text())["replicates"] == [0]
    assert results(root) == local_run(bin_dir, tmp_path / "local", epochs)
