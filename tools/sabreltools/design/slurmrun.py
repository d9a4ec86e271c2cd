"""Running a design on Slurm (--executor slurm): every treatment started or
checked here, then one job array over the replicates that are not complete
and a follow-up job that finishes each treatment and compares them. Run the
same command again to submit what is still incomplete (nothing while jobs of
the design are queued or running); --wait stays until the follow-up job ends.
"""
from __future__ import annotations

import argparse
import json
import shlex
import shutil
import subprocess
import sys
from contextlib import ExitStack
from pathlib import Path

from ..cluster import slurm as slurmrun
from ..cluster.executor import TOOLS, job_programs
from ..cluster.jobscripts import SlurmScriptError, array_ranges, checked_path
from ..cluster.jobstate import DONE, FAILED as TASK_FAILED, PENDING, RUNNING
from ..experiment.driver import STATUS_FAILED, Driver
from ..experiment.finish import incomplete_replicates
from ..experiment.invocation import invoked_as
from ..experiment.locks import hold_lock
from ..experiment.progress import say
from ..experiment.start import UsageError
from ..experiment.stopsignals import StopSignals
from ..files.folder import LOCK_FILE, write_file_atomically
from .designfile import Design
from .parent import COMPARISON, load_stored
from .runner import check_ancestors, treatment_args
from .slurmjobs import (
    FINISH_SCRIPT,
    TASKS_SCRIPT,
    Task,
    design_finish_args,
    order_tasks,
    finish_script,
    tasks_args,
    tasks_script,
)

JOBS_FILE = "jobs.json"
POLL_SECONDS = 5.0


def jobs_path(parent: Path) -> Path:
    return parent / "slurm" / JOBS_FILE


def load_jobs(parent: Path) -> dict | None:
    try:
        data = json.loads(jobs_path(parent).read_text(encoding="utf-8"))
        return {"array": data["array"], "finish": str(data["finish"]),
                "tasks": [Task(str(n), int(r)) for n, r in data["tasks"]]}
    except FileNotFoundError:
        return None
    except (OSError, ValueError, KeyError, TypeError) as error:
        raise UsageError(f"{jobs_path(parent)} cannot be read ({error}); delete it once no job "
                         "of this design is queued or running") from None


def job_ids(jobs: dict) -> list[str]:
    return [j for j in (jobs["array"], jobs["finish"]) if j is not None]


def command_line(parent: Path, args: argparse.Namespace, wait: bool) -> str:
    words = [invoked_as(), str(parent), "--executor", "slurm"]
    words += [f"--sbatch-arg={a}" for a in args.sbatch_arg]
    if args.array_limit is not None:
        words += ["--array-limit", str(args.array_limit)]
    if args.bin is not None:
        words += ["--bin", str(Path(args.bin).absolute())]
    return " ".join(shlex.quote(w) for w in words + (["--wait"] if wait else []))


def pending_tasks(args: argparse.Namespace, parent: Path, design: Design,
                  signals: StopSignals) -> tuple[list[Task], Driver | None]:
    """Starts or checks every treatment (holding its lock only meanwhile);
    the (treatment, replicate) pairs not complete, interleaved."""
    by_name: dict[str, list[int]] = {}
    driver = None
    for plan in design.plans:
        with ExitStack() as held:
            driver = Driver(treatment_args(args, parent, plan), held, signals)
            settings, signum = driver.open_experiment(shared=True, stack=held)
            if signum is not None:
                raise KeyboardInterrupt
            check_ancestors(plan, settings, driver)
            by_name[plan.name] = incomplete_replicates(driver.layout, settings)
    return order_tasks(by_name), driver


def submit(parent: Path, args: argparse.Namespace, design: Design, tasks: list[Task],
           driver: Driver) -> dict:
    try:
        programs = job_programs(driver.programs)
        folder = parent / "slurm"
        folder.mkdir(exist_ok=True)
        scripts = folder / TASKS_SCRIPT, folder / FINISH_SCRIPT
        texts = (tasks_script(parent, tasks, programs) if tasks else None,
                 finish_script(parent, [p.name for p in design.plans], programs,
                               TOOLS / "sabrel-compare", design.measures, design.family))
        for path, text in zip(scripts, texts):
            if text is not None:
                write_file_atomically(path, text.encode())
                path.chmod(0o755)
        array = slurmrun.submit(tasks_args(parent, len(tasks), args.array_limit,
                                           args.sbatch_arg), scripts[0]) if tasks else None
        try:
            finish = slurmrun.submit(design_finish_args(parent, array, args.sbatch_arg),
                                     scripts[1])
        except slurmrun.SlurmError:
            if array is not None:
                subprocess.run(["scancel", array], capture_output=True)
            raise
    except SlurmScriptError as error:
        raise UsageError(str(error)) from None
    jobs = {"array": array, "finish": finish, "tasks": tasks}
    data = {"array": array, "finish": finish, "tasks": [[t.treatment, t.replicate] for t in tasks]}
    write_file_atomically(jobs_path(parent), (json.dumps(data) + "\n").encode())
    return jobs


def run_design_slurm(args: argparse.Namespace, signals: StopSignals, parent: Path,
                     design: Design, save_design) -> int:
    if shutil.which("sbatch") is None:
        raise UsageError("sbatch not found: --executor slurm needs Slurm's client commands "
                         "(sbatch, squeue, scontrol, scancel) on PATH")
    try:
        checked_path(parent, "the design folder")
    except SlurmScriptError as error:
        raise UsageError(str(error)) from None
    try:
        with ExitStack() as held:
            parent.mkdir(exist_ok=True)
            held.enter_context(hold_lock(parent / LOCK_FILE, False, str(parent)))
            earlier = load_jobs(parent)
            still = [t for t in slurmrun.query(job_ids(earlier))
                     if t.kind in (PENDING, RUNNING)] if earlier else []
            if still:
                say(f"{parent}: the jobs {', '.join(job_ids(earlier))} of this design are "
                    "still queued or running; nothing new is submitted.", sys.stdout)
                jobs = earlier
            else:
                tasks, driver = pending_tasks(args, parent, design, signals)
                save_design()  # once every treatment is started or checked against it
                jobs = submit(parent, args, design, tasks, driver)
                if jobs["array"] is not None:
                    say(f"Submitted {len(tasks)} replicates of {len(design.plans)} treatments "
                        f"as job array {jobs['array']} (--array="
                        f"{array_ranges(range(len(tasks)), args.array_limit)}) and job "
                        f"{jobs['finish']} to finish and compare them after it.", sys.stdout)
                else:
                    say(f"Every replicate is complete; submitted job {jobs['finish']} to finish "
                        "and compare the treatments.", sys.stdout)
    except KeyboardInterrupt:
        return 128 + (signals.first() or 2)
    except slurmrun.SlurmError as error:
        say(f"sabrel-evolve: {error}", sys.stderr)
        return STATUS_FAILED
    ids = job_ids(jobs)
    if not args.wait:
        logs = parent / "slurm"
        say(f"Logs: {logs}/NAME-replicate-R.log (one per replicate) and {logs}/finish.log; "
            f"the comparison: {parent / COMPARISON}/report.html", sys.stdout)
        say(f"Follow: squeue --jobs={','.join(ids)}   or   "
            f"{command_line(parent, args, True)}", sys.stdout)
        say(f"Cancel: scancel {' '.join(ids)}", sys.stdout)
        say(f"Resume after cancelled or failed tasks: {command_line(parent, args, False)}",
            sys.stdout)
        return 0
    return wait_for(parent, args, jobs, signals)


def wait_for(parent: Path, args: argparse.Namespace, jobs: dict, signals: StopSignals) -> int:
    """Says how many tasks are pending, running, done and failed whenever
    that changes, until the follow-up job has ended."""
    said, gone = "", 0
    while signals.first() is None:
        try:
            states = slurmrun.query(job_ids(jobs))
        except slurmrun.SlurmError as error:
            say(f"{error}; asking again", sys.stderr)
            states = None
        if states is not None:
            gone = 0 if states else gone + 1
            tasks = [t for t in states if t.array_job == jobs["array"]]
            counts = {k: sum(t.kind == k for t in tasks) for k in (PENDING, RUNNING, DONE,
                                                                   TASK_FAILED)}
            text = ", ".join(f"{n} {k}" for k, n in counts.items() if n)
            if text and text != said:
                say(f"tasks: {text}", sys.stdout)
                said = text
            finish = [t for t in states if t.array_job == jobs["finish"]]
            if finish and finish[0].kind in (DONE, TASK_FAILED) or gone >= 2:
                return report_end(parent, finish[0] if finish else None)
        signals.sleep(POLL_SECONDS)
    say(f"Stopped following; the jobs go on in Slurm (scancel {' '.join(job_ids(jobs))} stops "
        f"them). Follow again with: {command_line(parent, args, True)}", sys.stderr)
    return 128 + signals.first()


def report_end(parent: Path, finish) -> int:
    """What the follow-up job left: every treatment's census and the
    comparison (also when Slurm has forgotten the jobs)."""
    report = parent / COMPARISON / "report.html"
    log = parent / "slurm" / "finish.log"
    stored = load_stored(parent)
    names = [p.name for p in stored.design.plans] if stored else []
    missing = [n for n in names if not (parent / n / "census.txt").exists()]
    if (finish is None or finish.kind == DONE) and report.exists() and not missing:
        say(f"Every treatment is finished and compared: {report}", sys.stdout)
        return 0
    unfinished = f" (not finished: {', '.join(missing)})" if missing else ""
    say(f"sabrel-evolve: the follow-up job did not finish every treatment cleanly{unfinished}; "
        f"see {log}; "
        + (f"the comparison is at {report}" if report.exists() else "no comparison was made")
        + ". Submit what is incomplete again with the same command.", sys.stderr)
    return STATUS_FAILED
