"""Stops in every order: signals at the first moment they can be caught, a
second signal soon after the first, a stop during the final census, the
whole process group stopped at once (never a failure); and starts stopped
halfway, the leftovers of a killed driver, a full disk."""
from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest
from evolve_helpers import (
    MARKER,
    SMALL,
    SPENDER,
    alive,
    copy_experiment,
    evolve,
    evolve_command,
    experiment_files,
    slow_programs,
    start_and_wait_for_an_epoch,
    started_copy,
    temporaries,
    wait_for,
)

from sabreltools.files.oserrors import naming, os_error_text

REPLICATES = 2


def catches_stops(pid: int) -> bool:
    """Whether the driver has its own handlers in place: SIGHUP, the last it
    installs, is caught (the interpreter itself catches only SIGINT)."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return False
    caught = next(line for line in status.splitlines() if line.startswith("SigCgt:"))
    return bool(int(caught.split()[1], 16) >> (signal.SIGHUP - 1) & 1)


def no_traceback(err: str) -> None:
    assert "Traceback" not in err and "KeyboardInterrupt" not in err, err


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_signal_as_soon_as_it_can_be_caught(bin_dir, tmp_path, signum):
    """At the first moment the driver catches it (while it still imports its
    modules): the documented status, no traceback, nothing started."""
    root = tmp_path / "exp"
    driver = subprocess.Popen(evolve_command(bin_dir, root, *SMALL), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, start_new_session=True)
    wait_for(lambda: catches_stops(driver.pid) or driver.poll() is not None,
             "the signal handlers", timeout=60)
    os.kill(driver.pid, signum)
    _, err = driver.communicate(timeout=60)
    assert driver.returncode == 128 + signum, err
    assert f"Stopped by {signal.Signals(signum).name}" in err
    no_traceback(err)
    assert not root.exists() or not (root / "world-0").exists()


@pytest.mark.parametrize("delay", [0.0, 0.03, 0.06, 0.1])
def test_a_second_signal_soon_after_the_first(bin_dir, tmp_path, reference, delay):
    root = tmp_path / "exp"
    slow = slow_programs(bin_dir, tmp_path / "slow")
    driver, children = start_and_wait_for_an_epoch(evolve_command(slow, root, *SMALL))
    os.killpg(driver.pid, signal.SIGTERM)
    time.sleep(delay)
    try:
        os.killpg(driver.pid, signal.SIGINT)
    except ProcessLookupError:
        pass  # it had ended already
    _, err = driver.communicate(timeout=60)
    # Two signals at once may be taken in either order.
    firsts = (signal.SIGTERM,) if delay else (signal.SIGTERM, signal.SIGINT)
    assert driver.returncode in [128 + s for s in firsts], err
    assert f"Stopped by {signal.Signals(driver.returncode - 128).name}" in err
    no_traceback(err)
    assert "failed" not in err
    assert [pid for pid in children if alive(pid)] == []
    assert temporaries(root) == []
    assert evolve(bin_dir, root).returncode == 0
    assert experiment_files(root) == experiment_files(reference[0])


def test_a_stop_during_the_final_census_writes_and_announces_nothing_final(
        bin_dir, tmp_path, reference):
    root = started_copy(reference[0], tmp_path)
    for r in range(REPLICATES):
        shutil.copytree(reference[0] / f"world-{r}", root / f"world-{r}")
    # The final census reads final.meta under its temporary name.
    slow = slow_programs(bin_dir, tmp_path / "slow", reading=".tmp", seconds=30)
    driver = subprocess.Popen(evolve_command(slow, root), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, start_new_session=True)
    wait_for(lambda: list(root.glob(".final.meta.*.tmp")) or driver.poll() is not None,
             "the final census")
    os.killpg(driver.pid, signal.SIGTERM)
    out, err = driver.communicate(timeout=60)
    assert driver.returncode == 143, err
    assert "Stopped by SIGTERM" in err
    no_traceback(err)
    assert "Final worlds" not in out and "complete, epoch" not in out
    assert not (root / "final.meta").exists() and not (root / "census.txt").exists()
    assert temporaries(root) == []
    assert evolve(bin_dir, root).returncode == 0
    assert experiment_files(root) == experiment_files(reference[0])


def test_stopping_the_whole_process_group_is_never_a_failure(bin_dir, tmp_path, reference):
    """As `timeout` or Slurm stop a job: the group's SIGTERM ends sabrel
    before the driver has acted on its own copy of it."""
    root = tmp_path / "exp"
    slow = slow_programs(bin_dir, tmp_path / "slow")
    for _ in range(3):
        command = evolve_command(slow, root, *SMALL)
        driver, _ = start_and_wait_for_an_epoch(command)
        os.killpg(driver.pid, signal.SIGTERM)
        out, err = driver.communicate(timeout=60)
        assert driver.returncode == 143, err
        assert "failed" not in err.lower() and "FAILED" not in out, err
        assert list(root.glob("world-*/failed.txt")) == []
    result = evolve(bin_dir, root)
    assert result.returncode == 0, result.stderr
    assert experiment_files(root) == experiment_files(reference[0])


def test_a_start_killed_while_writing_its_settings_can_be_run_again(bin_dir, tmp_path,
                                                                    reference):
    """What a kill leaves while experiment.json is being written: the lock and
    the settings' temporary file. The same command starts the experiment."""
    root = tmp_path / "exp"
    root.mkdir()
    (root / ".lock").write_text("")
    (root / ".experiment.json.4242.tmp").write_text('{"format": 1, "ancest')
    result = evolve(bin_dir, root, *SMALL)
    assert result.returncode == 0, result.stderr
    assert temporaries(root) == []
    assert experiment_files(root) == experiment_files(reference[0])


def test_a_start_killed_before_its_ancestors_were_copied_is_completed(bin_dir, tmp_path,
                                                                      reference):
    root = tmp_path / "exp"
    root.mkdir()
    shutil.copy(reference[0] / "experiment.json", root)
    # The recorded sources are the ancestors' own files: resume copies them.
    result = evolve(bin_dir, root)
    assert result.returncode == 0, result.stderr
    assert experiment_files(root) == experiment_files(reference[0])

    # Recorded sources gone: the message names the copy; --ancestor completes it.
    other = tmp_path / "other"
    other.mkdir()
    settings = json.loads((reference[0] / "experiment.json").read_text())
    for ancestor in settings["ancestors"]:
        ancestor["source"] = str(tmp_path / "gone" / ancestor["file"])
    (other / "experiment.json").write_text(json.dumps(settings))
    result = evolve(bin_dir, other)
    assert result.returncode == 2
    assert f"{other}/ancestors/spender.red: is missing. Copy the original back" in result.stderr
    assert not (other / "world-0").exists()
    result = evolve(bin_dir, other, "--ancestor", SPENDER, "--ancestor", MARKER)
    assert result.returncode == 0, result.stderr
    assert (other / "ancestors" / "marker.red").read_bytes() == MARKER.read_bytes()


def test_what_a_killed_driver_left_goes_at_the_next_start(bin_dir, tmp_path, reference):
    """Temporary files in every folder of the experiment, and the check
    folder of a start killed outright in the system's temporary folder."""
    root = copy_experiment(reference[0], tmp_path)
    left = [root / ".final.meta.77.tmp", root / ".census.txt.77.tmp",
            root / "ancestors" / ".marker.red.77.tmp", root / "world-1" / ".stats.tsv.77.tmp"]
    for path in left:
        path.write_text("partial")
    system_tmp = tmp_path / "tmp"
    gone = subprocess.Popen(["true"])
    gone.wait()  # a process id that no longer runs
    check = system_tmp / f"sabrel-evolve-check-{gone.pid}-x1y2"
    (check / "inner").mkdir(parents=True)
    running = system_tmp / f"sabrel-evolve-check-{os.getpid()}-x3y4"  # this test: running
    running.mkdir()
    result = evolve(bin_dir, root, env={**os.environ, "TMPDIR": str(system_tmp)})
    assert result.returncode == 0, result.stderr
    assert [p for p in left if p.exists()] == []
    assert not check.exists() and running.exists()
    assert experiment_files(root) == experiment_files(reference[0])


def full_disk(tmp_path: Path, size: str) -> Path | None:
    """A small tmpfs mounted for the test, when the test may mount one."""
    mount = tmp_path / "small-disk"
    mount.mkdir()
    if os.geteuid() != 0 or shutil.which("mount") is None:
        return None
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(mount)],
                          capture_output=True)
    return mount if done.returncode == 0 else None


def test_a_full_disk_names_the_file_and_the_remedy(bin_dir, tmp_path, reference):
    disk = full_disk(tmp_path, "240k")
    if disk is None:
        pytest.skip("cannot mount a tmpfs here (see the /dev/full test for the messages)")
    try:
        root = disk / "exp"
        result = evolve(bin_dir, root, *SMALL)
        assert result.returncode == 1, result.stderr
        assert re.search(rf"{re.escape(str(root))}/world-\d/[a-z0-9.-]+: .*the disk holding it "
                         r"is full.*[Ff]ree some space, then resume", result.stderr), result.stderr
        no_traceback(result.stderr)
        # Nothing half written: what is there is sound as far as it goes.
        assert temporaries(root) == []
        subprocess.run(["mount", "-o", "remount,size=4m", str(disk)], check=True)
        result = evolve(bin_dir, root)
        assert result.returncode == 0, result.stderr
        assert experiment_files(root) == experiment_files(reference[0])
        assert evolve(bin_dir, root, "--verify").returncode == 0
    finally:
        subprocess.run(["umount", "-l", str(disk)], capture_output=True)


def test_a_write_that_finds_the_disk_full_is_named(tmp_path):
    """/dev/full answers every write with ENOSPC, as a full disk does."""
    target = tmp_path / "world-0" / "stats.tsv"
    with pytest.raises(OSError) as caught:
        with naming(target), open("/dev/full", "w") as out:
            out.write("row\n")
            out.flush()
    text = os_error_text(caught.value, then="then resume")
    assert text == (f"{target}: No space left on device; the disk holding it is full: free "
                    "some space, then resume")


def test_sabrel_that_cannot_write_its_world_is_named(bin_dir, tmp_path, reference):
    """sabrel's own 'Error writing standard output' names the epoch file."""
    root = started_copy(reference[0], tmp_path)
    folder = tmp_path / "full"
    folder.mkdir()
    for program in ("sabrel", "sabrel-introduce", "sabrel-stats"):
        (folder / program).symlink_to(bin_dir / program)
    genesis = folder / "sabrel-genesis"
    genesis.write_text(f"#!/bin/sh\nexec {bin_dir / 'sabrel-genesis'} \"$@\" >/dev/full\n")
    genesis.chmod(0o755)
    result = evolve(folder, root)
    assert result.returncode == 1
    assert "epoch 0: sabrel-genesis exited with status" in result.stderr
    assert "Error writing standard output" in result.stderr
    assert f"It could not write {root}/world-0/epoch-0000.state: check" in result.stderr
    assert "bytes free) and the folder's permissions, then resume" in result.stderr
