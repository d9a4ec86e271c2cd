"""Following Slurm jobs with --wait, and the report at their end, without a
cluster: stand-ins for squeue and scontrol give, round after round, the
answers captured from a real Slurm (data/slurm/), or fail, or have forgotten
the jobs. The captured array 1 has five tasks (0 cancelled while running,
1 exiting 3, 2 requeued once, 3 and 4 done) and job 2 follows it."""
from __future__ import annotations

import argparse
import json
import os
import signal
from contextlib import ExitStack
from pathlib import Path

import pytest
from evolve_helpers import copy_experiment

from sabreltools.cluster import executor
from sabreltools.cluster.executor import Follower, Submission, outcomes, report_end, run_slurm
from sabreltools.cluster.slurm import SlurmError
from sabreltools.commands.evolve import build_parser
from sabreltools.experiment.driver import Driver
from sabreltools.experiment.progress import Progress
from sabreltools.experiment.replicate import COMPLETE, FAILED, STOPPED, WAITING
from sabreltools.experiment.stopsignals import StopSignals
from sabreltools.files.folder import Ancestor, Layout, Settings, save_settings
from sabreltools.files.statsfile import StatsRow, append_row

DATA = Path(__file__).resolve().parents[1] / "data" / "slurm"
FORGOTTEN = "slurm_load_jobs error: Invalid job id specified"
SILENT = "slurm_load_jobs error: Unable to contact slurm controller (connect failure)"

# squeue and scontrol by the name they are called with. squeue starts a new
# round; both answer with the newest rounds/N.<name> up to this round, fail
# with rounds/N.fail's text, and log their calls.
FAKE = r'''#!/usr/bin/python3
import os, sys
from pathlib import Path
d = Path(os.environ["FAKE_SLURM"])
name = Path(sys.argv[0]).name
with open(d / "calls", "a") as f:
    f.write(" ".join([name] + sys.argv[1:]) + "\n")
count = d / "round"
n = int(count.read_text()) if count.exists() else 0
if name == "squeue":
    n += 1
    count.write_text(str(n))
rounds = d / "rounds"
failed = rounds / f"{n}.fail"
if failed.exists():
    sys.exit(failed.read_text())
known = [k for k in range(n + 1) if (rounds / f"{k}.{name}").exists()]
text = (rounds / f"{known[-1]}.{name}").read_text() if known else ""
if name == "scontrol":
    job = sys.argv[-1]
    text = "".join(l for l in text.splitlines(True)
                   if f"JobId={job} " in l or f"ArrayJobId={job} " in l)
if not text.strip():
    sys.exit("slurm_load_jobs error: Invalid job id specified")
print(text, end="")
'''


class Recorder(Progress):
    """The progress as the driver would show it, kept for the test."""

    def __init__(self, epochs: int) -> None:
        super().__init__(epochs)
        self.notes: list[str] = []
        self.rows: list[tuple[int, int]] = []

    def note(self, text: str) -> None:
        self.notes.append(text)

    def epoch_done(self, replicate: int, row: StatsRow) -> None:
        self.rows.append((replicate, row.epoch))


@pytest.fixture
def slurm(tmp_path: Path, monkeypatch) -> Path:
    d = tmp_path / "fake-slurm"
    (d / "rounds").mkdir(parents=True)
    for name in ("sbatch", "squeue", "scontrol", "scancel"):
        (d / name).write_text(FAKE)
        (d / name).chmod(0o755)
    monkeypatch.setenv("PATH", f"{d}:{os.environ['PATH']}")
    monkeypatch.setenv("FAKE_SLURM", str(d))
    monkeypatch.setattr(executor, "FILES_EVERY", 0.01)
    monkeypatch.setattr(executor, "SLURM_EVERY", 0.02)
    return d


def answer(slurm: Path, round_: int, snapshot: str | None = None, fail: str | None = None,
           edit=lambda text: text) -> None:
    """From this round on, Slurm answers with a captured snapshot (edited),
    or fails with `fail`."""
    rounds = slurm / "rounds"
    if fail is not None:
        (rounds / f"{round_}.fail").write_text(fail)
        return
    for name in ("squeue", "scontrol"):
        (rounds / f"{round_}.{name}").write_text(edit((DATA / f"{snapshot}.{name}.txt")
                                                      .read_text()))


def row(epoch: int) -> StatsRow:
    return StatsRow(epoch, 1, 0, 0, 5000, 1, 1, 0, 1, 1, "1" * 32, 0.5)


def folder(tmp_path: Path, complete: list[int], epochs: int = 3, replicates: int = 5,
           failed: dict[int, str] | None = None, census: bool = False) -> Layout:
    """An experiment folder as its tasks leave it: the replicates in
    `complete` have every epoch, the others epochs 0 and 1; a stats row for
    each epoch file."""
    layout = Layout(tmp_path / "exp")
    layout.root.mkdir()
    save_settings(layout, Settings(
        ancestors=(Ancestor("a.red", "0" * 64, "/a.red", "1" * 32),), epochs=epochs, free=5000,
        seed=1, replicates=replicates, grid=(2, 2, 2), reintroduce=0))
    for r in range(replicates):
        layout.world(r).mkdir()
        for e in range(epochs + 1 if r in complete else 2):
            layout.state(r, e).write_text("")
            append_row(layout.stats(r), row(e))
    for r, text in (failed or {}).items():
        layout.failed(r).write_text(text)
    if census:
        layout.final_meta.write_text("")
        layout.census.write_text("")
    return layout


def settings_of(layout: Layout) -> Settings:
    from sabreltools.files.folder import load_settings
    return load_settings(layout)


SUBMISSION = Submission("1", "2", (0, 1, 2, 3, 4))


def test_following_shows_every_change_until_the_follow_up_job_ends(slurm, tmp_path):
    layout = folder(tmp_path, complete=[2, 3, 4])
    for e in (2, 3):  # replicate 1's rows of epochs whose files are not there yet
        append_row(layout.stats(1), row(e))
    answer(slurm, 1, "running")
    answer(slurm, 3, "ended")
    progress = Recorder(3)
    follower = Follower(layout, settings_of(layout), SUBMISSION, progress)
    assert follower.follow() is None
    log = layout.root / "slurm"
    assert progress.notes == [
        f"world-0: task 1_0 failed CANCELLED (exit 143:0); see {log}/replicate-0.log",
        "world-1: task 1_1 running",
        "world-2: task 1_2 running",
        "world-3: task 1_3 pending (JobArrayTaskLimit)",
        "world-4: task 1_4 pending (JobArrayTaskLimit)",
        "finish: job 2 pending (Dependency)",
        f"world-1: task 1_1 failed (NonZeroExitCode, exit 3:0); see {log}/replicate-1.log",
        "world-2: task 1_2 done (requeued 1x)",
        "world-3: task 1_3 done",
        "world-4: task 1_4 done",
        "finish: job 2 done",
    ]
    assert progress.rows == [(1, 2), (1, 3)]
    assert int((slurm / "round").read_text()) == 3  # it stopped asking at the end


def test_following_ends_when_slurm_has_forgotten_the_jobs(slurm, tmp_path):
    layout = folder(tmp_path, complete=[0, 1, 2, 3, 4])
    answer(slurm, 1, "running")
    answer(slurm, 2, fail=FORGOTTEN)
    answer(slurm, 3, fail=FORGOTTEN)
    answer(slurm, 4, "ended")  # never asked (were it asked, following would end there)
    follower = Follower(layout, settings_of(layout), SUBMISSION, Recorder(3))
    assert follower.follow() is None
    assert int((slurm / "round").read_text()) == executor.GONE_ROUNDS + 1


@pytest.mark.parametrize("silent, gives_up", [(executor.SILENT_ROUNDS - 1, False),
                                              (executor.SILENT_ROUNDS, True)])
def test_a_slurm_that_does_not_answer(slurm, tmp_path, silent, gives_up):
    layout = folder(tmp_path, complete=[0, 1, 2, 3, 4])
    for k in range(1, silent + 1):
        answer(slurm, k, fail=SILENT)
    answer(slurm, silent + 1, "ended")
    progress = Recorder(3)
    follower = Follower(layout, settings_of(layout), SUBMISSION, progress)
    if gives_up:
        with pytest.raises(SlurmError, match="squeue failed .*Unable to contact"):
            follower.follow()
    else:
        assert follower.follow() is None
    asking = [n for n in progress.notes if "Unable to contact" in n]
    assert len(asking) == executor.SILENT_ROUNDS - 1
    assert asking[0].endswith("asking again in 0 s")


def make_driver(layout: Layout, bin_dir: Path, signals: StopSignals | None = None,
                *more: str) -> Driver:
    args: argparse.Namespace = build_parser().parse_args(
        [str(layout.root), "--executor", "slurm", "--bin", str(bin_dir), *more])
    return Driver(args, ExitStack(), signals)


def test_ctrl_c_stops_following_and_leaves_the_jobs_alone(slurm, tmp_path, bin_dir,
                                                          reference, capsys):
    root = copy_experiment(reference[0], tmp_path)
    (root / "slurm").mkdir()
    (root / "slurm" / "jobs.json").write_text(json.dumps(
        {"array": "1", "finish": "2", "replicates": [0, 1]}))
    answer(slurm, 1, "running")
    answer(slurm, 60, "ended")  # had it not stopped, it would end here

    class CtrlCWhileFollowing(StopSignals):
        """Ctrl-C (recorded as the installed handler records it) once the
        third question to Slurm has been asked."""

        def first(self) -> int | None:
            if not self.received and int((slurm / "round").read_text()) >= 3:
                self.received.append(signal.SIGINT)
            return super().first()

    signals = CtrlCWhileFollowing()
    status = run_slurm(make_driver(Layout(root), bin_dir, signals, "--wait"))
    err = capsys.readouterr().err
    assert status == 130
    assert "Stopped following (SIGINT); the jobs go on in Slurm (scancel 1 2 stops them)" in err
    calls = (slurm / "calls").read_text()
    assert "scancel" not in calls and "sbatch" not in calls
    assert int((slurm / "round").read_text()) == 3  # it stopped following at once


def ended_with(finish_state: str, exit_code: str):
    """The captured end, with the follow-up job ended as told."""
    def edit(text: str) -> str:
        if "|N/A|" in text:  # squeue
            return text.replace("2|N/A|2|COMPLETED|None", f"2|N/A|2|{finish_state}|NonZeroExitCode")
        lines = text.splitlines(True)
        lines[-1] = lines[-1].replace("JobState=COMPLETED Reason=None",
                                      f"JobState={finish_state} Reason=NonZeroExitCode") \
            .replace("ExitCode=0:0", f"ExitCode={exit_code}")
        return "".join(lines)
    return edit


@pytest.mark.parametrize("complete, census, finish, status, says", [
    ([0, 1, 2, 3, 4], True, None, 0, []),
    ([0, 2, 3, 4], False, None, 1, [
        "world-1: task 1_1 failed (NonZeroExitCode, exit 3:0); log",
        "not complete: world-1; final.meta and census.txt are not written"]),
    ([0, 1, 2, 3, 4], True, ("FAILED", "1:0"), 1, [
        "the census is written, but the follow-up job failed (NonZeroExitCode, "
        "exit 1:0) after it: see"]),
    ([0, 1, 2, 3, 4], False, ("FAILED", "1:0"), 1, [
        "every replicate is complete, but the follow-up job failed (NonZeroExitCode, exit 1:0)"]),
    ([0, 1, 2, 3, 4], False, None, 1, ["every replicate is complete, but the follow-up job"]),
])
def test_the_report_at_the_end(slurm, tmp_path, bin_dir, capsys, complete, census, finish,
                               status, says):
    layout = folder(tmp_path, complete=complete, census=census,
                    failed={1: "epoch 2: sabrel exited with status 3"})
    answer(slurm, 1, "ended", edit=ended_with(*finish) if finish else lambda t: t)
    follower = Follower(layout, settings_of(layout), SUBMISSION, Recorder(3))
    assert follower.follow() is None
    assert report_end(make_driver(layout, bin_dir), settings_of(layout), follower) == status
    out, err = capsys.readouterr()
    for text in says:
        assert text in err, err
    assert out.count(": complete, epoch 3/3") == len(complete)
    if status == 0:
        assert err == ""


def test_failed_tasks_against_stopped_ones(slurm, tmp_path):
    """A replicate fails when sabrel failed on its own (failed.txt) in a task
    that Slurm saw fail; a task cancelled, timed out or preempted stopped it."""
    layout = folder(tmp_path, complete=[4], failed={
        0: "epoch 2: sabrel was killed by SIGTERM",  # left by an older attempt
        1: "epoch 2: sabrel exited with status 3"})
    answer(slurm, 1, "ended", edit=lambda t: t.replace("1|3|6|COMPLETED", "1|3|6|PENDING"))
    follower = Follower(layout, settings_of(layout), SUBMISSION, Recorder(3))
    follower.follow()
    states = {o.replicate: o.state for o in outcomes(layout, settings_of(layout), follower)}
    # 0: CANCELLED with an old failed.txt; 1: FAILED; 2: done but not complete
    # on disk; 3: pending again; 4: complete.
    assert states == {0: STOPPED, 1: FAILED, 2: WAITING, 3: WAITING, 4: COMPLETE}
    # Without Slurm's word (its records expired), failed.txt decides.
    states = {o.replicate: o.state for o in outcomes(layout, settings_of(layout), None)}
    assert states == {0: FAILED, 1: FAILED, 2: WAITING, 3: WAITING, 4: COMPLETE}


def out_of_memory(text: str) -> str:
    """The captured end, with task 1_1 killed by Slurm for memory instead of exiting 3."""
    return (text.replace("1|1|4|FAILED|NonZeroExitCode", "1|1|4|OUT_OF_MEMORY|OutOfMemory")
            .replace("JobState=FAILED Reason=NonZeroExitCode",
                     "JobState=OUT_OF_MEMORY Reason=OutOfMemory")
            .replace("ExitCode=3:0", "ExitCode=0:125"))


def test_a_task_killed_for_memory_says_so_in_the_follow_loop_and_the_summary(slurm, tmp_path):
    """Slurm's OUT_OF_MEMORY is a failure of the replicate with its cause,
    not a stop, even beside a failed.txt an older attempt left."""
    layout = folder(tmp_path, complete=[2, 3, 4], failed={1: "epoch 2: sabrel was killed"})
    answer(slurm, 1, "ended", edit=out_of_memory)
    progress = Recorder(3)
    follower = Follower(layout, settings_of(layout), SUBMISSION, progress)
    follower.follow()
    said = [n for n in progress.notes if n.startswith("world-1:")]
    assert said == [f"world-1: task 1_1 failed OUT_OF_MEMORY (OutOfMemory, exit 0:125): it was killed by "
                    "Slurm for memory: it used more than the job asked for (ask for more with "
                    "--sbatch-arg=--mem=..., then resume); see "
                    f"{layout.root}/slurm/replicate-1.log"]
    ends = {o.replicate: o for o in outcomes(layout, settings_of(layout), follower)}
    assert ends[1].state == FAILED
    assert ends[1].message.startswith("task 1_1 was killed by Slurm for memory")
    assert ends[0].state == STOPPED  # CANCELLED: a stop, not a failure
