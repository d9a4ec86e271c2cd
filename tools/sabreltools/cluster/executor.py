"""sabrel-evolve's Slurm executor (--executor slurm).

Submits one job array with a task per incomplete replicate (each task runs
`sabrel-evolve DIR --task-replicate R`, the local executor's code for one
replicate) and a follow-up job that runs after the array, whatever its
outcome, to write final.meta and census.txt and then the report. With
--wait it stays attached and shows the progress from the stats rows that the
tasks write, with the Slurm state of every task. DIR/slurm/ holds the job
scripts, the jobs' logs and jobs.json (the ids of the last submission).
"""
from __future__ import annotations

import argparse
import json
import shlex
import shutil
import subprocess
import sys
import time
from contextlib import ExitStack
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from ..experiment.driver import Driver
from ..experiment.invocation import invoked_as
from ..experiment.finish import incomplete_replicates
from ..experiment.progress import Progress, make_progress, say
from ..experiment.replicate import COMPLETE, FAILED, STOPPED, WAITING, Outcome
from ..experiment.start import UsageError
from ..experiment.stopsignals import StopSignals
from ..experiment.verify import problems_text
from ..experiment.verifyrun import check_replicates
from ..files.folder import Layout, Settings, last_complete_epoch, replicate_complete, \
    write_file_atomically
from ..files.programs import Programs, ProgramsError
from ..files.statsfile import StatsError, StatsRow, read_stats
from . import slurm as slurmrun
from .jobscripts import (
    FINISH_SCRIPT,
    LOG_FOLDER,
    REPLICATE_SCRIPT,
    JobPrograms,
    SlurmScriptError,
    array_args,
    array_ranges,
    check_sbatch_args,
    checked_path,
    finish_args,
    finish_script,
    replicate_script,
)
from .jobstate import DONE, FAILED as TASK_FAILED, PENDING, RUNNING, TaskState, failure_cause, state_word

TOOLS = Path(__file__).resolve().parents[2]
JOBS_FILE = "jobs.json"
FILES_EVERY = 1.0  # seconds between readings of the stats files
SLURM_EVERY = 5.0  # seconds between questions to Slurm
GONE_ROUNDS = 2  # Slurm answers in a row that know none of the jobs: they are over
SILENT_ROUNDS = 12  # failed questions in a row before following gives up

STATUS_DONE, STATUS_FAILED, STATUS_USAGE = 0, 1, 2


def add_arguments(parser: argparse.ArgumentParser, count: Callable[[str], int]) -> None:
    """The executor's options; `count` reads a whole number from 1."""
    group = parser.add_argument_group(
        "Slurm executor (with --executor slurm; DIR must be on a file system every node sees)")
    group.add_argument("--sbatch-arg", metavar="ARG", action="append", default=[],
                       help="one argument for sbatch (both jobs), passed as it is; repeat "
                            "for more. Join it with '=' as it starts with '-', as in "
                            "--sbatch-arg=--partition=long")
    group.add_argument("--array-limit", metavar="K", type=count,
                       help="at most K replicates run at once [no limit]")
    group.add_argument("--wait", action="store_true",
                       help="stay attached: show the progress and the state of every task "
                            "until the follow-up job has ended")


def given_options(args: argparse.Namespace) -> list[str]:
    return [name for name, value in (("--sbatch-arg", args.sbatch_arg),
                                     ("--array-limit", args.array_limit),
                                     ("--wait", args.wait)) if value]


def check_options(args: argparse.Namespace) -> None:
    """The local executor's options do not go with this one."""
    if args.task_replicate is not None or args.task_finish:
        raise UsageError("--task-replicate and --task-finish run one task here; they do "
                         "not go with --executor slurm")
    if args.jobs is not None:
        raise UsageError("--jobs is for the local executor; with Slurm, --array-limit K "
                         "limits how many replicates run at once")
    try:
        check_sbatch_args(args.sbatch_arg)
    except SlurmScriptError as error:
        raise UsageError(str(error)) from None


@dataclass(frozen=True)
class Submission:
    """The jobs of one submission: the array (None when every replicate was
    already complete) and the follow-up job."""

    array: str | None
    finish: str
    replicates: tuple[int, ...]

    def job_ids(self) -> list[str]:
        return [j for j in (self.array, self.finish) if j is not None]


def jobs_file(layout: Layout) -> Path:
    return layout.root / LOG_FOLDER / JOBS_FILE


def load_submission(layout: Layout) -> Submission | None:
    try:
        data = json.loads(jobs_file(layout).read_text(encoding="utf-8"))
        return Submission(data["array"], data["finish"], tuple(data["replicates"]))
    except FileNotFoundError:
        return None
    except (OSError, ValueError, KeyError, TypeError) as error:
        raise UsageError(f"{jobs_file(layout)} cannot be read ({error}); delete it once "
                         "no job of this experiment is queued or running") from None


def save_submission(layout: Layout, sub: Submission) -> None:
    data = {"array": sub.array, "finish": sub.finish, "replicates": list(sub.replicates)}
    write_file_atomically(jobs_file(layout), (json.dumps(data) + "\n").encode())


def job_programs(found: Programs) -> JobPrograms:
    """The absolute paths that the jobs run (every node must see them)."""
    bin_dir = found.sabrel.parent
    if found.genesis.parent != bin_dir:
        raise ProgramsError(f"{found.sabrel} and {found.genesis} are in different folders; "
                            "name one folder holding both with --bin")
    programs = JobPrograms(TOOLS / "sabrel-evolve", bin_dir, TOOLS / "sabrel-plot")
    for path, what in ((programs.evolve, "sabrel-evolve"), (bin_dir, "the programs folder")):
        checked_path(path, what)
    return programs


def write_scripts(layout: Layout, programs: JobPrograms) -> tuple[Path, Path]:
    folder = layout.root / LOG_FOLDER
    folder.mkdir(exist_ok=True)
    paths = folder / REPLICATE_SCRIPT, folder / FINISH_SCRIPT
    for path, text in zip(paths, (replicate_script(layout.root, programs),
                                  finish_script(layout.root, programs))):
        write_file_atomically(path, text.encode())
        path.chmod(0o755)
    return paths


def submit(layout: Layout, programs: JobPrograms, replicates: list[int], limit: int | None,
           extra: list[str]) -> Submission:
    """The array of these replicates (none: only the follow-up job) and the
    follow-up job after it; should the second submission fail, the first is
    cancelled, so that no array runs without its follow-up."""
    replicate_sh, finish_sh = write_scripts(layout, programs)
    array = slurmrun.submit(array_args(layout.root, replicates, limit, extra),
                            replicate_sh) if replicates else None
    try:
        finish = slurmrun.submit(finish_args(layout.root, array, extra), finish_sh)
    except slurmrun.SlurmError:
        if array is not None:
            subprocess.run(["scancel", array], capture_output=True)
        raise
    sub = Submission(array, finish, tuple(replicates))
    save_submission(layout, sub)
    return sub


def task_key(sub: Submission, replicate: int | None) -> tuple[str, int | None]:
    return (sub.array or "", replicate) if replicate is not None else (sub.finish, None)


def active_tasks(sub: Submission) -> list[TaskState]:
    return [t for t in slurmrun.query(sub.job_ids()) if t.kind in (PENDING, RUNNING)]


def describe(task: TaskState | None) -> str:
    if task is None:
        return "unknown to Slurm (its record has expired)"
    words = [task.kind]
    if task.slurm_state.upper() not in (task.kind.upper(), "COMPLETED"):
        words.append(task.slurm_state)
    detail = [d for d in (task.reason,
                          f"exit {task.exit_code}" if task.kind == TASK_FAILED and task.exit_code
                          else "",
                          f"requeued {task.restarts}x" if task.restarts else "") if d]
    return " ".join(words) + (f" ({', '.join(detail)})" if detail else "")


class Follower:
    """Shows a submission's progress: new stats rows of its replicates, and
    every change in the Slurm state of its tasks, until the follow-up job
    has ended, Slurm forgot the jobs, or a stop signal came."""

    def __init__(self, layout: Layout, settings: Settings, sub: Submission, progress: Progress,
                 signals: StopSignals | None = None):
        self.layout, self.settings, self.sub, self.progress = layout, settings, sub, progress
        self.signals = signals or StopSignals()
        self.shown: dict[int, int] = {}  # replicate -> last epoch shown
        self.said: dict[tuple[str, int | None], str] = {}
        self.tasks: dict[tuple[str, int | None], TaskState] = {}
        self.gone_rounds = 0
        self.silent_rounds = 0

    def start(self) -> None:
        done = 0
        for r in self.sub.replicates:
            last = last_complete_epoch(self.layout, r)
            done += max(0, min(last, self.settings.epochs))
            self.shown[r] = last
        self.progress.begin(done, self.settings.epochs * len(self.sub.replicates))

    def read_rows(self) -> None:
        for r in self.sub.replicates:
            try:
                rows = read_stats(self.layout.stats(r))
            except StatsError:
                continue  # being rewritten by a resuming task; read again later
            for row in rows:
                if row.epoch > self.shown[r]:
                    self.progress.epoch_done(r, row)
                    self.shown[r] = row.epoch

    def last_row(self, r: int) -> StatsRow | None:
        try:
            rows = read_stats(self.layout.stats(r))
        except StatsError:
            return None
        return rows[-1] if rows else None

    def _changed(self, key: tuple[str, int | None], task: TaskState) -> str | None:
        """The task's description when it differs from the one last shown."""
        text = describe(task)
        if self.said.get(key) == text:
            return None
        self.said[key] = text
        return text

    def ask_slurm(self) -> None:
        states = {(t.array_job, t.task): t for t in slurmrun.query(self.sub.job_ids())}
        self.gone_rounds = 0 if states else self.gone_rounds + 1
        self.tasks.update(states)
        for r in self.sub.replicates:
            task = states.get(task_key(self.sub, r))
            was_running = self.said.get(task_key(self.sub, r), "").startswith(RUNNING)
            text = self._changed(task_key(self.sub, r), task) if task else None
            if text is None:
                continue
            if task.kind == RUNNING and not was_running:
                self.progress.replicate_started(r, self.last_row(r))
            if task.kind in (DONE, TASK_FAILED):
                self.progress.replicate_ended(r)
            log = self.layout.root / LOG_FOLDER / f"replicate-{r}.log"
            where = f"; see {log}" if task.kind == TASK_FAILED else ""
            cause = failure_cause(task.slurm_state) if task.kind == TASK_FAILED else None
            where = f": it {cause}{where}" if cause else where
            self.progress.note(f"world-{r}: task {self.sub.array}_{r} {text}{where}")
        finish = states.get(task_key(self.sub, None))
        text = self._changed(task_key(self.sub, None), finish) if finish else None
        if text is not None:
            self.progress.note(f"finish: job {finish.job_id} {text}")

    def ask_slurm_again(self) -> None:
        """ask_slurm, riding out a Slurm that does not answer for a while."""
        try:
            self.ask_slurm()
            self.silent_rounds = 0
        except slurmrun.SlurmError as error:
            self.silent_rounds += 1
            if self.silent_rounds >= SILENT_ROUNDS:
                raise
            self.progress.note(f"{error}; asking again in {SLURM_EVERY:.0f} s")

    def finish_state(self) -> TaskState | None:
        return self.tasks.get(task_key(self.sub, None))

    def over(self) -> bool:
        finish = self.finish_state()
        return (finish is not None and finish.kind in (DONE, TASK_FAILED)) or \
            self.gone_rounds >= GONE_ROUNDS

    def follow(self) -> int | None:
        """Follows to the end; the stop signal that ended it early, if one did."""
        self.start()
        next_slurm = 0.0
        try:
            while self.signals.first() is None:
                self.read_rows()
                if time.monotonic() >= next_slurm:
                    self.ask_slurm_again()
                    next_slurm = time.monotonic() + SLURM_EVERY
                    if self.over():
                        self.read_rows()
                        return None
                self.progress.tick()
                self.signals.sleep(FILES_EVERY)
            return self.signals.first()
        finally:
            self.progress.close()


def command_line(driver: Driver, wait: bool) -> str:
    args = driver.args
    words = [invoked_as(), str(driver.layout.root), "--executor", "slurm"]
    words += [f"--sbatch-arg={a}" for a in args.sbatch_arg]
    if args.array_limit is not None:
        words += ["--array-limit", str(args.array_limit)]
    if args.bin is not None:
        words += ["--bin", str(Path(args.bin).absolute())]
    if wait:
        words.append("--wait")
    return " ".join(shlex.quote(w) for w in words)


def how_to_follow(driver: Driver, sub: Submission) -> None:
    logs = driver.layout.root / LOG_FOLDER
    ids = sub.job_ids()
    out = sys.stdout
    say(f"Logs: {logs}/replicate-R.log (one per replicate) and {logs}/finish.log", out)
    say(f"Follow: squeue --jobs={','.join(ids)}   or   {command_line(driver, True)}", out)
    say(f"Cancel: scancel {' '.join(ids)}", out)
    say("Resume after cancelled or failed tasks (only the incomplete replicates are "
        f"submitted again): {command_line(driver, False)}", out)


def outcomes(layout: Layout, settings: Settings, follower: Follower | None) -> list[Outcome]:
    """What became of each replicate, from its files and its task's state."""
    result = []
    for r in range(settings.replicates):
        try:
            rows = read_stats(layout.stats(r))
        except StatsError:
            rows = []
        row = rows[-1] if rows else None
        last = last_complete_epoch(layout, r)
        if replicate_complete(layout, settings, r):
            result.append(Outcome(r, COMPLETE, last, row))
            continue
        failed = layout.failed(r)
        message = failed.read_text(encoding="utf-8", errors="replace").strip() \
            if failed.exists() else None
        task = follower.tasks.get(task_key(follower.sub, r)) if follower else None
        # Killed for memory, a replicate fails as it would locally; a task
        # cancelled, timed out or preempted only stopped it.
        cause = failure_cause(task.slurm_state) if task is not None and \
            state_word(task.slurm_state) == "OUT_OF_MEMORY" else None
        if cause:
            result.append(Outcome(r, FAILED, last, row, f"task {follower.sub.array}_{r} {cause}"))
        elif message and (task is None or task.slurm_state == "FAILED"):
            result.append(Outcome(r, FAILED, last, row, message))
        elif task is not None and task.kind == TASK_FAILED:
            result.append(Outcome(r, STOPPED, last, row))
        else:
            result.append(Outcome(r, WAITING, last, row))
    return result


def report_end(driver: Driver, settings: Settings, follower: Follower) -> int:
    layout = driver.layout
    ends = outcomes(layout, settings, follower)
    driver.summary(settings, ends)
    incomplete = [o.replicate for o in ends if o.state != COMPLETE]
    finish = follower.finish_state()
    finish_failed = finish is not None and finish.kind == TASK_FAILED
    if not incomplete and layout.census.exists() and not finish_failed:
        return STATUS_DONE
    logs = layout.root / LOG_FOLDER
    if incomplete:
        for r in incomplete:
            task = follower.tasks.get(task_key(follower.sub, r))
            if r in follower.sub.replicates:
                say(f"  world-{r}: task {follower.sub.array}_{r} {describe(task)}; log "
                    f"{logs}/replicate-{r}.log",
                    sys.stderr)
        names = ", ".join(f"world-{r}" for r in incomplete)
        say(f"sabrel-evolve: not complete: {names}; final.meta and census.txt are not "
            f"written (see {logs}/finish.log). Submit the incomplete replicates again "
            f"with: {command_line(driver, False)}", sys.stderr)
    elif layout.census.exists():
        plot = shlex.quote(str(TOOLS / "sabrel-plot"))
        say(f"sabrel-evolve: the census is written, but the follow-up job {describe(finish)} "
            f"after it: see {logs}/finish.log. Make the report with: {plot} "
            f"{shlex.quote(str(layout.root))} --bin "
            f"{shlex.quote(str(driver.programs.sabrel.parent))}", sys.stderr)
    else:
        say(f"sabrel-evolve: every replicate is complete, but the follow-up job "
            f"{describe(finish)}: see {logs}/finish.log. Submit it again with: "
            f"{command_line(driver, False)}", sys.stderr)
    return STATUS_FAILED


def run_slurm(driver: Driver) -> int:
    """Submits what is incomplete (or follows what still runs) and reports."""
    try:
        return _run_slurm(driver)
    except slurmrun.SlurmError as error:
        say(f"sabrel-evolve: {error}", sys.stderr)
        return STATUS_FAILED


def _run_slurm(driver: Driver) -> int:
    args, layout = driver.args, driver.layout
    if shutil.which("sbatch") is None:
        raise UsageError("sbatch not found: --executor slurm needs Slurm's client commands "
                         "(sbatch, squeue, scontrol, scancel) on PATH")
    try:
        checked_path(layout.root, "the experiment folder")
        programs = job_programs(driver.programs)
    except SlurmScriptError as error:
        raise UsageError(str(error)) from None
    # The tasks take the experiment's lock themselves: hold it only while
    # the experiment is started or checked and the jobs are chosen.
    with ExitStack() as held:
        settings, signum = driver.open_experiment(shared=True, stack=held)
        if signum is not None:
            return driver.stopped(signum, [])
        earlier = load_submission(layout)
        still = active_tasks(earlier) if earlier else []
        incomplete = incomplete_replicates(layout, settings)
        if not still and not incomplete and layout.census.exists():
            problems, signum = check_replicates(driver.experiment(settings), finals=True)
            if signum is not None:
                return driver.stopped(signum, [])
            if problems:
                say(f"sabrel-evolve: {layout.root}: every replicate has its last epoch, but "
                    "its files do not hold together; nothing was submitted:\n"
                    + problems_text(problems), sys.stderr)
                return STATUS_FAILED
            say(f"Complete {layout.root}: nothing to submit", sys.stdout)
            driver.summary(settings, outcomes(layout, settings, None))
            return STATUS_DONE
    if still:
        sub = earlier
        say(f"{layout.root}: the jobs {', '.join(sub.job_ids())} of this experiment are "
            "still queued or running; nothing new is submitted.", sys.stdout)
    else:
        sub = submit(layout, programs, incomplete, args.array_limit, args.sbatch_arg)
        if sub.array is not None:
            limit = f", at most {args.array_limit} at once" if args.array_limit else ""
            count = f"{len(incomplete)} replicate{'s' if len(incomplete) > 1 else ''}"
            say(f"Submitted {count} as job array {sub.array} "
                f"(--array={array_ranges(incomplete, args.array_limit)}{limit}) and job "
                f"{sub.finish} to finish after it (final.meta, census.txt, report).",
                sys.stdout)
        else:
            say(f"Every replicate is complete; submitted job {sub.finish} to write "
                "final.meta, census.txt and the report.", sys.stdout)
    if not args.wait:
        how_to_follow(driver, sub)
        return STATUS_DONE
    follower = Follower(layout, settings, sub, make_progress(settings.epochs), driver.signals)
    signum = follower.follow()
    if signum is not None:
        say(f"Stopped following ({driver.signals.name(signum)}); the jobs go on in Slurm "
            f"(scancel {' '.join(sub.job_ids())} stops them). Follow again with: "
            f"{command_line(driver, True)}", sys.stderr)
        return 128 + signum
    return report_end(driver, settings, follower)


class SlurmExecutor:
    """Runs the experiment as Slurm jobs (see `Executor`)."""

    name = "slurm"

    def add_arguments(self, parser: argparse.ArgumentParser,
                      count: Callable[[str], int]) -> None:
        add_arguments(parser, count)

    def given_options(self, args: argparse.Namespace) -> list[str]:
        return given_options(args)

    def check_options(self, args: argparse.Namespace) -> None:
        check_options(args)

    def run(self, driver: Driver) -> int:
        return run_slurm(driver)
