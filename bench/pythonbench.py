"""Times the Python module against lc-simulator: a property read from Python
against the same getValueSync from C++ (lc-property-read-bench) in the same run,
and the memory 10^6 reads leave behind. Run with build/python on PYTHONPATH:

    PYTHONPATH=build-bench/python scripts/netns.sh /usr/bin/python3 bench/pythonbench.py build-bench
"""

import os
import statistics
import subprocess
import sys
import time

import lumicrate

RATIO_GOAL = 1.3
MEMORY_GOAL_KB = 1024


def rss_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main(build):
    simulator = subprocess.Popen(
        [os.path.join(build, "simulator/lc-simulator"), "--listen", "127.0.0.1", "--port", "0",
         "--no-discovery"], stdout=subprocess.PIPE, text=True)
    port = int(simulator.stdout.readline().split()[-1])
    try:
        sspd = lumicrate.Unit("127.0.0.1", port=port).module(1)
        for _ in range(200):
            sspd.current
        reads = 2000
        times = []
        for _ in range(reads):
            started = time.perf_counter_ns()
            sspd.current
            times.append((time.perf_counter_ns() - started) / 1000)
        python_us = statistics.median(times)
        cpp_us = float(subprocess.run(
            [os.path.join(build, "bench/lc-property-read-bench"), "127.0.0.1", str(port), "1",
             str(reads)], check=True, capture_output=True, text=True).stdout)
        ratio = python_us / cpp_us
        print("property read from Python {:.1f} us / getValueSync from C++ {:.1f} us = {:.2f} "
              "(goal <= {}) {}".format(python_us, cpp_us, ratio, RATIO_GOAL,
                                      "PASS" if ratio <= RATIO_GOAL else "MISS"))
        count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
        before = rss_kb()
        for _ in range(count):
            sspd.current
        grown = rss_kb() - before
        print("RSS after {} reads: {:+d} kB (goal within {} kB) {}".format(
            count, grown, MEMORY_GOAL_KB, "PASS" if abs(grown) <= MEMORY_GOAL_KB else "MISS"))
    finally:
        simulator.terminate()
        simulator.wait()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build")
