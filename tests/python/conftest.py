"""lc-simulator in its own process for the Python module's tests, with the
crate whose readings carry no noise, and lc-ctl to compare with."""

import os
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from simprocess import Simulator, ctl  # noqa: E402,F401


@pytest.fixture(scope="module")
def simulator():
    with tempfile.TemporaryDirectory() as directory:
        sim = Simulator(directory)
        yield sim
        sim.stop()


