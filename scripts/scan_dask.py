#!/usr/bin/python3
"""Runs a motionblend scan on a Dask cluster, shard by shard, and gathers one output.

    scripts/scan_dask.py [--scheduler ADDRESS] [--shards N] -o OUT [scan options] CLIP... | --list FILE

Every task runs `motionblend scan ... --shard I/N` on one worker and hands back its lines;
the driver writes the shards' lines in shard order once all have come back. A worker that
dies takes its task's unfinished lines with it: Dask runs the task again on another worker,
and only the run that completes is gathered, so no pair is lost and none appears twice.
Without --scheduler a local cluster is started (one worker process by default: each scan
already uses every core of its machine, so a cluster wants one single-threaded worker per
machine). The clip
files must lie where every worker can read them under the same names (a shared folder).
Everything else on the command line goes to `motionblend scan` unchanged.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

CSV_HEADER_START = "first,second,"


def run_shard(executable, cwd, scan_arguments, index, count):
    """Runs one shard of the scan and returns (index, its lines as text)."""
    command = [executable, "scan", *scan_arguments, "--no-progress", "--shard", f"{index}/{count}"]
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    # A test hook: a worker started with SCAN_DASK_TEST_HOLD=FOLDER announces the task it
    # runs there and never finishes it, so that a test can kill the worker mid-task.
    hold = os.environ.get("SCAN_DASK_TEST_HOLD")
    if hold:
        with open(os.path.join(hold, f"holding-{os.getpid()}"), "w"):
            pass
        while True:
            time.sleep(1)
    if done.returncode != 0:
        raise RuntimeError(f"shard {index}/{count}: motionblend exited with "
                           f"{done.returncode}: {done.stderr.strip()}")
    return index, done.stdout


def gather(results, csv):
    """The shards' lines in shard order, with one CSV header."""
    text = []
    header = None
    for _, lines in sorted(results):
        if csv and lines.startswith(CSV_HEADER_START):
            first_end = lines.index("\n") + 1
            header = header or lines[:first_end]
            lines = lines[first_end:]
        text.append(lines)
    return (header or "") + "".join(text)


def write_output(path, text):
    """Writes the whole output through a temporary file and a rename (or to stdout)."""
    if path is None or path == "-":
        sys.stdout.write(text)
        return
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".scan-", suffix=".part")
    try:
        with os.fdopen(handle, "w") as out:
            out.write(text)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main():
    parser = argparse.ArgumentParser(
        description="Run a motionblend scan as shards on a Dask cluster.",
        epilog="Other options and the clips go to 'motionblend scan'.")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler "
                        "(default: start a local cluster)")
    parser.add_argument("--shards", type=int, default=0,
                        help="number of shards (default: 4 per worker)")
    parser.add_argument("--wait-workers", type=int, default=0,
                        help="wait until this many workers have joined before starting")
    parser.add_argument("--local-workers", type=int, default=1,
                        help="worker processes of the local cluster (default 1)")
    parser.add_argument("--motionblend", default=shutil.which("motionblend") or "motionblend",
                        help="the motionblend program the workers run")
    parser.add_argument("-o", "--out", help="output file (default: standard output)")
    parser.add_argument("--csv", action="store_true", help="CSV instead of JSON Lines")
    options, scan_arguments = parser.parse_known_args()
    for refused in ("--shard", "--resume"):
        if any(a == refused or a.startswith(refused + "=") for a in scan_arguments):
            parser.error(f"{refused} is not for the driver: it splits the scan into shards itself")
    if options.csv:
        scan_arguments.append("--csv")

    from dask.distributed import Client, LocalCluster, as_completed

    cluster = None
    if options.scheduler:
        client = Client(options.scheduler)
    else:
        cluster = LocalCluster(n_workers=options.local_workers, threads_per_worker=1,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        if options.wait_workers > 0:
            client.wait_for_workers(options.wait_workers)
        workers = max(1, len(client.scheduler_info()["workers"]))
        count = options.shards if options.shards > 0 else 4 * workers
        # One task per shard, named by it: a task lost with its worker is run again under
        # the same name, and only its finished run is gathered.
        futures = [client.submit(run_shard, options.motionblend, os.getcwd(), scan_arguments,
                                 index, count, key=f"scan-shard-{index}-of-{count}")
                   for index in range(count)]
        results = []
        try:
            for future in as_completed(futures):
                results.append(future.result())
                print(f"scan_dask: {len(results)}/{count} shards gathered", file=sys.stderr)
        except RuntimeError as error:
            # A shard the scan itself refused (a bad option, an unreadable list) fails the
            # same way everywhere: nothing is written.
            client.cancel(futures)
            print(f"scan_dask: {error}", file=sys.stderr)
            return 1
        write_output(options.out, gather(results, options.csv))
        return 0
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())
