"""lc-simulator in its own process, with the crate whose readings carry no
noise (tests/data/quietcrate.json, as lc-ctl's tests use it), and lc-ctl to
compare with: for the tests of the Python module and of the device server."""

import os
import re
import subprocess

SIMULATOR = os.environ["LC_SIMULATOR"]
CTL = os.environ["LC_CTL"]

QUIET_CRATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data",
                           "quietcrate.json")


class Simulator:
    """A running lc-simulator; its frame log is in `log_path`."""

    def __init__(self, directory, port=0, crate=QUIET_CRATE):
        self.directory = directory
        self.log_path = os.path.join(directory, "simulator.log")
        self.log_file = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [SIMULATOR, "--listen", "127.0.0.1", "--port", str(port), "--no-discovery",
             "--verbose", "--crate", crate],
            stdout=subprocess.PIPE, stderr=self.log_file, text=True)
        banner = ""
        while "listening on" not in banner:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("lc-simulator did not start")
            banner += line
        self.port = int(re.search(r"port (\d+)", banner).group(1))

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode()

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.log_file.close()


def ctl(simulator, *arguments):
    """Runs lc-ctl against the simulator; its standard output, or an exception."""
    command = [CTL, arguments[0], "127.0.0.1", *arguments[1:], "--port", str(simulator.port)]
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout
