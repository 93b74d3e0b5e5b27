"""import lumicrate against lc-simulator: the same values, frames and files as
lc-ctl, errors as exceptions, Ctrl+C during a sweep, and threads."""

import math
import os
import signal
import struct
import threading
import time

import numpy
import pytest

import lumicrate
from conftest import Simulator, ctl


def float_bits(value):
    return struct.pack("<f", value)


def test_scan_and_modules(simulator):
    unit = lumicrate.Unit("127.0.0.1", port=simulator.port, timeout=0.2)
    found = unit.scan()
    assert [(i.address, i.kind) for i in found] == [
        (1, "SSPD driver M0"), (2, "SSPD driver M1"), (3, "SIS bias source M0"),
        (4, "SIS control line M0"), (5, "heater M0"), (6, "temperature driver M0"),
        (7, "temperature driver M1")]
    names = [type(unit.module(i.address)).__name__ for i in found]
    assert names == ["SspdDriverM0", "SspdDriverM1", "SisBiasSourceDriverM0",
                     "SisControlLineDriverM0", "HeaterDriverM0", "TempDriverM0", "TempDriverM1"]
    assert unit.module(3).identity == found[2]


def test_every_property_reads_as_lc_ctl_gets_it(simulator):
    unit = lumicrate.Unit("127.0.0.1", port=simulator.port)
    checked = 0
    for address in range(1, 8):
        module = unit.module(address)
        listing = ctl(simulator, "list", str(address)).splitlines()
        for line in listing:
            name, type_name, direction = line.split("\t")
            if "get" not in direction:
                continue
            # A reading may change between two reads; a value equal once is equal.
            for _ in range(3):
                expected = lumicrate._to_python(type_name, ctl(simulator, "get", str(address),
                                                                name).strip())
                if getattr(module, name) == expected:
                    break
            else:
                pytest.fail("{} of module {}: {!r} != {!r}".format(
                    name, address, getattr(module, name), expected))
            checked += 1
    assert checked > 50


def test_set_then_get_round_trips_exactly(simulator):
    unit = lumicrate.Unit("127.0.0.1", port=simulator.port)
    sspd = unit.module(1)
    floats = [3.4028234663852886e38, 1.401298464324817e-45, -0.0, 1e-7, 0.1, -12.5]
    eeprom = sspd.eepromConst
    for value in floats:
        eeprom.currentAdcCoeff = (value, -value)
        sspd.eepromConst = eeprom
        read = sspd.eepromConst.currentAdcCoeff
        assert float_bits(read[0]) == float_bits(value)
        assert float_bits(read[1]) == float_bits(-value)
    for on in (True, False):
        sspd.pidEnable = on
        assert sspd.pidEnable is on
    sspd.timeConst = 0.1
    assert float_bits(sspd.params.timeConst) == float_bits(0.1)


def test_bad_values_are_refused_before_anything_is_sent(simulator):
    unit = lumicrate.Unit("127.0.0.1", port=simulator.port)
    sspd = unit.module(1)
    before = simulator.log().count(" received: ")
    for value, error in [(math.nan, ValueError), (math.inf, ValueError), (1e39, ValueError),
                         ("1e-6", TypeError), (None, TypeError), (True, TypeError)]:
        with pytest.raises(error):
            sspd.current = value
    with pytest.raises(TypeError):
        sspd.pidEnable = 1
    with pytest.raises(AttributeError, match="no property 'curent'"):
        sspd.curent = 1e-6
    with pytest.raises(ValueError):
        sspd.params = {"timeConst": 0.1}
    with pytest.raises(TypeError):
        sspd.eepromConst = (1, 2)
    assert simulator.log().count(" received: ") == before


def test_silent_address_raises_no_answer_within_its_time_out(simulator):
    unit = lumicrate.Unit("127.0.0.1", port=simulator.port, attempts=2, timeout=0.2)
    started = time.monotonic()
    with pytest.raises(lumicrate.NoAnswer, match="address 20"):
        unit.module(20)
    assert 0.35 < time.monotonic() - started < 1.5


def test_sweeps_write_lc_ctls_files(simulator, tmp_path):
    unit = lumicrate.Unit("127.0.0.1", port=simulator.port)
    sspd = unit.module(1)
    sspd.timeConst = 0.05
    ctl(simulator, "sweep-counts", "1", "--bias", "8:14:2", "--settling-ms", "50")
    ctl(simulator, "sweep-counts", "1", "--bias", "8:14:2", "--settling-ms", "50",
        "--output", str(tmp_path / "ctl.txt"))
    seen = []
    x, y = sspd.sweep_counts(bias=(8, 14, 2), settling=0.05, file=tmp_path / "py.txt",
                             progress=lambda done, total, px, py: seen.append((done, total)))
    assert isinstance(x, numpy.ndarray) and len(x) == 4 and len(y) == 4
    assert seen == [(1, 4), (2, 4), (3, 4), (4, 4)]
    assert (tmp_path / "py.txt").read_bytes() == (tmp_path / "ctl.txt").read_bytes()

    source = unit.module(3)
    ctl(simulator, "sweep-iv", "3", "--voltage", "0:5:0.25", "--time-step", "2",
        "--output", str(tmp_path / "ctl-iv.txt"))
    x, y = source.sweep_iv(voltage=(0, 5, 0.25), time_step=2, file=tmp_path / "py-iv.txt")
    assert len(x) == 21
    assert (tmp_path / "py-iv.txt").read_bytes() == (tmp_path / "ctl-iv.txt").read_bytes()


def test_ctrl_c_during_a_sweep_sends_the_stop(simulator):
    unit = lumicrate.Unit("127.0.0.1", port=simulator.port)
    source = unit.module(3)
    before = len(simulator.log())
    timer = threading.Timer(1.2, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt) as raised:
        source.sweep_iv(voltage=(0, 5, 0.01), time_step=20)
    assert time.monotonic() - started < 3
    x, y = raised.value.points
    assert 5 < len(x) == len(y) < 400
    log = simulator.log()[before:]
    start = log.find("03 31 00")
    stop = log.find("03 32 00")
    close = log.find("ff 05 00")
    assert 0 <= start < stop < close, log[-2000:]


def test_other_threads_run_while_a_call_waits(simulator):
    unit = lumicrate.Unit("127.0.0.1", port=simulator.port, attempts=3, timeout=0.2)
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    counter = threading.Thread(target=count)
    counter.start()
    with pytest.raises(lumicrate.NoAnswer):
        unit.module(21)
    stop.set()
    counter.join()
    assert len(ticks) > 20


def test_two_threads_use_two_units_at_once(simulator):
    results = {}

    def scan(key):
        unit = lumicrate.Unit("127.0.0.1", port=simulator.port, timeout=0.2)
        results[key] = [i.address for i in unit.scan()]
        results[key + "-current"] = unit.module(1).current

    threads = [threading.Thread(target=scan, args=(k,)) for k in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results["a"] == results["b"] == [1, 2, 3, 4, 5, 6, 7]
    # A unit belongs to the thread that made it.
    unit = lumicrate.Unit("127.0.0.1", port=simulator.port)
    failure = []
    other = threading.Thread(target=lambda: failure.append(
        pytest.raises(lumicrate.UnitBusy, unit.scan)))
    other.start()
    other.join()
    assert failure


def test_killed_and_restarted_simulator(tmp_path):
    sim = Simulator(str(tmp_path))
    try:
        unit = lumicrate.Unit("127.0.0.1", port=sim.port, attempts=2, timeout=0.2)
        sspd = unit.module(1)
        assert isinstance(sspd.current, float)
        sim.stop()
        with pytest.raises(lumicrate.UnitLost):
            sspd.current
        sim = Simulator(str(tmp_path), port=sim.port)
        # The same Unit and module object go on once the unit is back.
        for _ in range(20):
            try:
                assert isinstance(sspd.current, float)
                break
            except lumicrate.Error:
                time.sleep(0.2)
        else:
            pytest.fail("the restarted unit was not reached again")
    finally:
        sim.stop()
