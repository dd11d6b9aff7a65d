#!/usr/bin/python3
"""The Dask driver against a real cluster on 127.0.0.1: a scheduler and two workers on free
ports, one of them killed while it runs a shard; the gathered scan must equal the local scan.

    scan_dask_test.py MOTIONBLEND SCAN_DASK_PY DATA_FOLDER

Every process this test starts is stopped by its process id when it ends.
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
TIMEOUT = 120


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def main():
    motionblend, driver, data = (os.path.abspath(a) for a in sys.argv[1:4])
    clips = [os.path.join(data, name) for name in ("16_35.bvh", "16_46.bvh", "16_29.bvh")]
    started = []
    with tempfile.TemporaryDirectory() as work:
        log = open(os.path.join(work, "cluster.log"), "w")

        def start(arguments, **extra):
            process = subprocess.Popen(arguments, stdout=log, stderr=subprocess.STDOUT,
                                       cwd=work, **extra)
            started.append(process)
            return process

        try:
            port = free_port()
            address = f"tcp://127.0.0.1:{port}"
            start([PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                   "--port", str(port), "--no-dashboard"])
            hold = os.path.join(work, "hold")
            os.mkdir(hold)

            def worker(environment):
                return start([PYTHON, "-m", "distributed.cli.dask_worker", address, "--no-nanny",
                              "--nthreads", "1", "--host", "127.0.0.1", "--worker-port",
                              str(free_port()), "--no-dashboard", "--local-directory", work],
                             env=environment)

            # The first worker holds the first shard it gets until it is killed.
            doomed = worker(dict(os.environ, SCAN_DASK_TEST_HOLD=hold))
            worker(dict(os.environ))
            out = os.path.join(work, "dask.jsonl")
            run = start([PYTHON, driver, "--scheduler", address, "--wait-workers", "2",
                         "--shards", "6", "--motionblend", motionblend, "-o", out, *clips])
            marker = os.path.join(hold, f"holding-{doomed.pid}")
            wait_for(lambda: os.path.exists(marker) or run.poll() is not None,
                     "the first worker to take a shard")
            assert os.path.exists(marker), "the driver ended before the first worker took a shard"
            assert run.poll() is None, "the driver ended while a shard was held"
            os.kill(doomed.pid, signal.SIGKILL)
            doomed.wait()
            run.wait(TIMEOUT)
            assert run.returncode == 0, f"driver exited with {run.returncode}"

            local = subprocess.run([motionblend, "scan", *clips], capture_output=True, text=True,
                                   check=True).stdout
            gathered = open(out).read()
            expected = sorted(local.splitlines())
            actual = sorted(gathered.splitlines())
            assert len(expected) == 6, local
            assert actual == expected, f"gathered:\n{gathered}\nlocal:\n{local}"
            # A scan the command line refuses fails the run, and nothing is written.
            refused = os.path.join(work, "refused.jsonl")
            bad = subprocess.run([PYTHON, driver, "--scheduler", address, "--shards", "2",
                                  "--motionblend", motionblend, "-o", refused, "--below",
                                  "much", *clips], capture_output=True, text=True,
                                 timeout=TIMEOUT)
            assert bad.returncode == 1, bad.stderr
            assert "--below must be a grid value" in bad.stderr, bad.stderr
            assert not os.path.exists(refused)
            print("scan_dask_test: 6 pairs gathered once each after a worker was killed")
        finally:
            for process in reversed(started):
                if process.poll() is None:
                    process.send_signal(signal.SIGTERM)
            for process in reversed(started):
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            log.close()
            if sys.exc_info()[0] is not None:
                sys.stderr.write(open(os.path.join(work, "cluster.log")).read())


if __name__ == "__main__":
    main()
