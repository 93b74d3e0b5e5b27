"""Times lc-tango's events and sweeps against a real Tango database (Debian's
DataBaseds on MariaDB, as the tests start it) and lc-simulator: the latency from
a change of the simulated temperature to a subscriber's change event, with the
seven devices of a crate polled every second; and an IV sweep through Tango
against the same sweep through lc-ctl, in alternating rounds of one run.

    scripts/netns.sh /usr/bin/python3 bench/tangoeventbench.py build-bench
"""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SWEEP_GOAL = 1.05
CHANGES = 40
ROUNDS = 5


def main(build):
    os.environ["LC_TANGO"] = os.path.join(build, "tango/lc-tango")
    os.environ["LC_SIMULATOR"] = os.path.join(build, "simulator/lc-simulator")
    os.environ["LC_CTL"] = os.path.join(build, "ctl/lc-ctl")
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "tango"))
    import tango
    from conftest import TANGO, DeviceServer, Simulator, TangoDatabase, ctl

    directory = tempfile.mkdtemp(prefix="lc-tango-bench-")
    os.chmod(directory, 0o755)
    database = TangoDatabase(os.path.join(directory, "db"))
    os.environ["TANGO_HOST"] = database.host
    simulator = Simulator(directory)
    server = None
    try:
        subprocess.run([TANGO, "--register", "127.0.0.1", "bench", "--port", str(simulator.port)],
                       check=True, capture_output=True)
        server = DeviceServer(directory, "bench")
        thermometer = tango.DeviceProxy("lumicrate/temperature/127-0-0-1-6")
        arrived = threading.Event()
        last = []

        def changed(event):
            if not event.err:
                last.append(time.monotonic())
                arrived.set()

        subscription = thermometer.subscribe_event("temperature", tango.EventType.CHANGE_EVENT,
                                                   changed)
        latencies = []
        time.sleep(2)
        for i in range(CHANGES):
            # At any moment of the polling period.
            time.sleep(random.uniform(0.2, 1.2))
            arrived.clear()
            ctl(simulator, "set", "6", "current", "5e-6" if i % 2 == 0 else "1e-5")
            since = time.monotonic()
            if not arrived.wait(5):
                raise RuntimeError("no change event within 5 s")
            latencies.append(last[-1] - since)
        thermometer.unsubscribe_event(subscription)
        latencies.sort()
        p99 = latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))]
        print("change event after the simulated temperature changed, 7 devices polled at 1 s: "
              "median %.0f ms, 99th percentile %.0f ms (%d changes)"
              % (1000 * statistics.median(latencies), 1000 * p99, len(latencies)))

        source = tango.DeviceProxy("lumicrate/biassource/127-0-0-1-3")
        # A module sends its sweep's points on the connection that last asked it:
        # lc-ctl's sweep needs the device's polling off meanwhile.
        for reading in ("current", "voltage"):
            source.stop_poll_attribute(reading)
        ratios = []
        for _ in range(ROUNDS):
            started = time.monotonic()
            source.StartIVSweep([[0.0, 2.0, 0.01, 10.0], ["voltage"]])
            while source.state() == tango.DevState.RUNNING:
                time.sleep(0.005)
            through_tango = time.monotonic() - started
            started = time.monotonic()
            ctl(simulator, "sweep-iv", "3", "--voltage", "0:2:0.01", "--time-step", "10")
            through_ctl = time.monotonic() - started
            ratios.append(through_tango / through_ctl)
        ratio = statistics.median(ratios)
        print("IV sweep of 201 points at 10 ms through Tango / through lc-ctl: %.3f "
              "(median of %d rounds, %.3f to %.3f; goal <= %.2f)"
              % (ratio, ROUNDS, min(ratios), max(ratios), SWEEP_GOAL))
        return 0 if ratio <= SWEEP_GOAL else 1
    finally:
        if server:
            server.stop()
        simulator.stop()
        database.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build"))
