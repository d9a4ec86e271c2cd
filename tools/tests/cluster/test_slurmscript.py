"""The Slurm job scripts and sbatch arguments, checked without a cluster: the
scripts are run by /bin/sh against stand-in programs that record the
arguments they receive."""
from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import pytest

from sabreltools.cluster.jobscripts import (
    MEMORY,
    JobPrograms,
    SlurmScriptError,
    array_args,
    array_ranges,
    check_sbatch_args,
    finish_args,
    finish_script,
    log_pattern,
    replicate_script,
)
from sabreltools.cluster.jobstate import expand_task_ids

ODD = "odd 'one' \"two\" $HOME ;ls `x` *?[a] %a & | <>(){}#!~é"


def recorder(path: Path, log: Path, status: int = 0) -> Path:
    """A stand-in program that appends its arguments (as JSON) to `log`."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(
        "#!/usr/bin/python3\n"
        "import json, sys\n"
        f"with open({str(log)!r}, 'a') as f:\n"
        "    f.write(json.dumps(sys.argv) + '\\n')\n"
        f"sys.exit({status})\n")
    path.chmod(0o755)
    return path


def calls(log: Path) -> list[list[str]]:
    return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []


@pytest.fixture
def odd_setup(tmp_path: Path):
    """An experiment folder and programs under folders with shell-special names."""
    base = tmp_path / ODD
    experiment = base / "exp; rm -rf ~"
    experiment.mkdir(parents=True)
    log = tmp_path / "calls.jsonl"
    programs = JobPrograms(
        evolve=recorder(base / "tools $(id)" / "sabrel-evolve", log),
        bin_dir=base / "bin 'x'",
        plot=recorder(base / "tools $(id)" / "sabrel-plot", log),
    )
    return experiment, programs, log


def run_script(text: str, tmp_path: Path, **env: str) -> subprocess.CompletedProcess:
    script = tmp_path / "job.sh"
    script.write_text(text)
    return subprocess.run(["/bin/sh", str(script)], capture_output=True, text=True,
                          env={"PATH": os.environ["PATH"], **env})


def test_replicate_script_passes_odd_paths_literally(odd_setup, tmp_path):
    experiment, programs, log = odd_setup
    done = run_script(replicate_script(experiment, programs), tmp_path,
                      SLURM_ARRAY_TASK_ID="7", SLURM_JOB_ID="42")
    assert done.returncode == 0, done.stderr
    assert calls(log) == [[str(programs.evolve), str(experiment), "--task-replicate", "7",
                           "--bin", str(programs.bin_dir)]]
    assert "== replicate 7, job 42, restart 0" in done.stdout


def test_replicate_script_outside_an_array_task_runs_nothing(odd_setup, tmp_path):
    experiment, programs, log = odd_setup
    done = run_script(replicate_script(experiment, programs), tmp_path)
    assert done.returncode != 0 and "not an array task" in done.stderr
    assert calls(log) == []


@pytest.mark.parametrize("finish_status, plot_there, expected_programs", [
    (0, True, ["sabrel-evolve", "sabrel-plot"]),
    (0, False, ["sabrel-evolve"]),
    (3, True, ["sabrel-evolve"]),  # incomplete replicates: no report, the job fails
])
def test_finish_script(odd_setup, tmp_path, finish_status, plot_there, expected_programs):
    experiment, programs, log = odd_setup
    recorder(programs.evolve, log, finish_status)
    if not plot_there:
        programs.plot.unlink()
    done = run_script(finish_script(experiment, programs), tmp_path, SLURM_JOB_ID="43")
    assert done.returncode == finish_status
    got = calls(log)
    assert [Path(c[0]).name for c in got] == expected_programs
    assert got[0][1:] == [str(experiment), "--task-finish", "--bin", str(programs.bin_dir)]
    if len(got) > 1:
        assert got[1][1:] == [str(experiment), "--bin", str(programs.bin_dir)]


@pytest.mark.parametrize("bad", ["new\nline", "tab\there", "back\\slash", "bell\x07"])
def test_paths_slurm_cannot_take_are_refused(tmp_path, bad):
    experiment = tmp_path / bad
    programs = JobPrograms(Path("/opt/sabrel/sabrel-evolve"), Path("/opt/sabrel"),
                        Path("/opt/sabrel/sabrel-plot"))
    for build in (lambda: replicate_script(experiment, programs),
                  lambda: finish_script(experiment, programs),
                  lambda: array_args(experiment, [0], None, []),
                  lambda: finish_args(experiment, "5", [])):
        with pytest.raises(SlurmScriptError, match="rename or move"):
            build()
    odd_programs = JobPrograms(experiment / "sabrel-evolve", Path("/opt"), Path("/opt/p"))
    with pytest.raises(SlurmScriptError):
        replicate_script(tmp_path, odd_programs)
    with pytest.raises(SlurmScriptError, match="not an absolute path"):
        replicate_script(Path("relative/dir"), programs)


@pytest.mark.parametrize("replicates, limit, expected", [
    ([0, 2, 5], 2, "0,2,5%2"),
    ([0, 1, 2, 3, 4], None, "0-4"),
    ([1, 0], 1, "0,1%1"),
    ([9, 3, 1, 2, 8, 7, 11, 3], 4, "1-3,7-9,11%4"),
    ([12], None, "12"),
])
def test_array_ranges(replicates, limit, expected):
    assert array_ranges(replicates, limit) == expected
    assert expand_task_ids(expected) == sorted(set(replicates))


@pytest.mark.parametrize("replicates, limit", [([], None), ([-1, 0], None), ([0], 0)])
def test_array_ranges_refuses(replicates, limit):
    with pytest.raises(SlurmScriptError):
        array_ranges(replicates, limit)


def test_array_args(tmp_path):
    experiment = tmp_path / "run 100%a"
    args = array_args(experiment, [0, 2, 5], 3, ["--partition=long queue", "-t", "2:00:00"])
    assert args[:5] == ["--parsable", "--job-name=sabrel-run_100_a", "--array=0,2,5%3",
                        "--requeue", "--open-mode=append"]
    # Slurm reads %a as the task id and %% as one %.
    assert args[5] == f"--output={tmp_path}/run 100%%a/slurm/replicate-%a.log"
    assert args[6] == f"--chdir={experiment}"
    assert args[7:] == ["--mem=2600M", "--partition=long queue", "-t", "2:00:00"]
    assert log_pattern(experiment, "finish.log") == f"{tmp_path}/run 100%%a/slurm/finish.log"


@pytest.mark.parametrize("extra, memory", [
    # A run can reach 2.1 GB (its slice list at "Out of memory"): asked for with room to spare.
    ([], ["--mem=2600M"]),
    (["--partition=x"], ["--mem=2600M"]),
    # The user's own request replaces it, in any of sbatch's spellings.
    (["--mem=8G"], []), (["--mem", "8G"], []), (["--mem-per-cpu=3G"], []),
    (["--mem-per-gpu=3G"], []),
])
def test_both_jobs_ask_for_the_memory_a_run_can_reach(tmp_path, extra, memory):
    for args in (array_args(tmp_path / "e", [0], None, extra),
                 finish_args(tmp_path / "e", "12", extra)):
        assert [a for a in args if a.startswith("--mem")] == memory + \
            [a for a in extra if a.startswith("--mem")]
    assert int(MEMORY.rstrip("M")) * 1024 * 1024 > 2_099_992 * 1024 + 100 * 2**20


def test_finish_args_depend_on_the_array(tmp_path):
    args = finish_args(tmp_path / "e", "1234", ["--qos=low"])
    assert "--dependency=afterany:1234" in args and "--kill-on-invalid-dep=yes" in args
    assert f"--output={tmp_path}/e/slurm/finish.log" in args and args[-1] == "--qos=low"
    alone = finish_args(tmp_path / "e", None, [])
    assert not [a for a in alone if a.startswith(("--dependency", "--kill-on"))]
    for bad in ("12;rm", "12,13", "", "afterok:1"):
        with pytest.raises(SlurmScriptError):
            finish_args(tmp_path / "e", bad, [])


@pytest.mark.parametrize("args", [
    ["--partition=short"], ["-p", "short"], ["-pshort"], ["--time", "1:00"],
    ["-Q", "-p", "x"], ["-Qp", "x"], ["--mem=4G", "--account", "lab", "--no-requeue"],
    ["--exclusive", "--constraint=a&b"], ["--job-name=mine"],
])
def test_sbatch_args_accepted(args):
    assert check_sbatch_args(args) == args


@pytest.mark.parametrize("args, message", [
    (["--array=0-9"], "--array"),
    (["--arr=0-9"], "--array"),  # sbatch takes unambiguous abbreviations
    (["--output", "/tmp/x"], "--output"),
    (["--dependency=afterok:1"], "--dependency"),
    (["--wrap=rm -rf ~"], "--wrap"),
    (["--chdir=/"], "--chdir"),
    (["--parsable"], "--parsable"),
    (["-o", "x"], "-o"),
    (["-Qo", "x"], "-o"),
    (["-a0-3"], "-a"),
    (["-D", "/"], "-D"),
    (["short"], "not an option"),  # would become the job script
    (["-p", "short", "long"], "not an option"),
    (["--partition=short", "/tmp/evil.sh"], "not an option"),
])
def test_sbatch_args_refused(args, message):
    with pytest.raises(SlurmScriptError, match=message):
        check_sbatch_args(args)
