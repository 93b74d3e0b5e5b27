"""lc-tango day to day: a crate registered in one command, the sweeps run from a
Tango client, readings followed by events."""

import os
import signal
import subprocess
import time

import numpy
import pytest
import tango

from conftest import KINDS, TANGO, DeviceServer, Simulator, ctl, device_name


def lc_tango(database, *arguments):
    return subprocess.run([TANGO, *arguments], capture_output=True, text=True,
                          env=dict(os.environ, TANGO_HOST=database.host))


def wait_while_running(device, seconds):
    started = time.monotonic()
    while device.state() == tango.DevState.RUNNING:
        assert time.monotonic() - started < seconds
        time.sleep(0.05)


def csv_points(text):
    rows = [line.split(",") for line in text.strip().splitlines()[1:]]
    return numpy.array([[float(v) for v in row] for row in rows]).reshape(-1, 2).T


def test_a_crate_joins_and_leaves_in_one_command(database, simulator, tmp_path):
    arguments = ("127.0.0.1", "reg", "--domain", "regtest", "--port", str(simulator.port))
    expected = {"regtest/%s/127-0-0-1-%d" % (KINDS[a], a): a for a in KINDS}
    first = lc_tango(database, "--register", *arguments)
    assert first.returncode == 0, first.stderr
    assert sorted(first.stdout.split()) == sorted([n for n in expected] + ["added"] * 7)
    db = tango.Database()
    assert sorted(db.get_device_name("lc-tango/reg", "LumicrateModule")) == sorted(expected)
    for name, address in expected.items():
        properties = db.get_device_property(name, ["UnitHost", "UnitPort", "DeviceAddress"])
        assert list(properties["UnitHost"]) == ["127.0.0.1"]
        assert list(properties["UnitPort"]) == [str(simulator.port)]
        assert list(properties["DeviceAddress"]) == [str(address)]

    again = lc_tango(database, "--register", *arguments)
    assert again.returncode == 0, again.stderr
    assert again.stdout.count(" unchanged") == 7 and " added" not in again.stdout
    assert sorted(db.get_device_name("lc-tango/reg", "LumicrateModule")) == sorted(expected)

    # The registered devices serve.
    server = DeviceServer(str(tmp_path), "reg", env=dict(os.environ, TANGO_HOST=database.host))
    try:
        assert tango.DeviceProxy("regtest/heater/127-0-0-1-5").Kind == "heater M0"
    finally:
        server.stop()

    for bad in (["--domain", "bad/domain"], ["--domain", "with space"]):
        refused = lc_tango(database, "--register", "127.0.0.1", "reg2", *bad,
                           "--port", str(simulator.port))
        assert refused.returncode == 2
    refused = lc_tango(database, "--register", "::1", "reg2", "--port", str(simulator.port))
    assert refused.returncode == 2
    assert "lc-tango/reg2" not in db.get_server_list("lc-tango/*")

    silent = lc_tango(database, "--register", "127.0.0.1", "reg3", "--port", "1")
    assert silent.returncode == 1
    assert "lc-tango/reg3" not in db.get_server_list("lc-tango/*")

    gone = lc_tango(database, "--unregister", "127.0.0.1", "reg", "--domain", "regtest")
    assert gone.returncode == 0, gone.stderr
    assert gone.stdout.count(" removed") == 7
    assert "lc-tango/reg" not in db.get_server_list("lc-tango/*")
    for name in expected:
        with pytest.raises(tango.DevFailed):
            db.get_device_info(name)


def test_a_counts_sweep_from_tango_gives_lc_ctls_points(server, simulator):
    device = tango.DeviceProxy(device_name(1))
    got = []
    subscription = device.subscribe_event("SweepY", tango.EventType.DATA_READY_EVENT,
                                          lambda event: got.append(event.ctr))
    try:
        device.StartCountsSweep([[4.0, 10.0, 1.0, 10.0, 100.0], ["bias"]])
        assert device.state() == tango.DevState.RUNNING
        with pytest.raises(tango.DevFailed, match="A sweep is running"):
            device.write_attribute("current", 1e-6)
        wait_while_running(device, 60)
        time.sleep(0.5)
    finally:
        device.unsubscribe_event(subscription)
    x, y = device.SweepX, device.SweepY
    expected = csv_points(ctl(simulator, "sweep-counts", "1", "--bias", "4:10:1", "--trigger",
                              "10", "--settling-ms", "100"))
    assert numpy.array_equal(x, expected[0]) and numpy.array_equal(y, expected[1])
    assert device.SweepProgress == 100
    # One data-ready event per point, numbered as the points.
    assert got == list(range(1, len(x) + 1))
    assert device.state() == tango.DevState.ON


def test_an_iv_sweep_from_tango_gives_lc_ctls_points_and_stop_keeps_them(server, simulator):
    source = tango.DeviceProxy(device_name(3))
    source.StartIVSweep([[0.0, 2.0, 0.1, 5.0], ["voltage"]])
    wait_while_running(source, 30)
    # The module sends its sweep's points on the connection that last asked it:
    # the device's polling would take lc-ctl's, so it pauses meanwhile.
    readings = [r for r in ("current", "voltage") if source.is_attribute_polled(r)]
    for reading in readings:
        source.stop_poll_attribute(reading)
    try:
        expected = csv_points(ctl(simulator, "sweep-iv", "3", "--voltage", "0:2:0.1",
                                  "--time-step", "5"))
    finally:
        for reading in readings:
            source.poll_attribute(reading, 1000)
    # lc-ctl prints the module's floats; Tango carries them as doubles.
    assert numpy.array_equal(numpy.float32(source.SweepX), numpy.float32(expected[0]))
    assert numpy.array_equal(numpy.float32(source.SweepY), numpy.float32(expected[1]))

    before = len(simulator.log())
    source.StartIVSweep([[0.0, 5.0, 0.01, 20.0], ["voltage"]])
    time.sleep(1.2)
    source.StopSweep()
    assert source.state() == tango.DevState.ON
    x, y = source.SweepX, source.SweepY
    assert 5 < len(x) == len(y) < 400
    log = simulator.log()[before:]
    assert 0 <= log.find("03 31 00") < log.find("03 32 00"), log[-2000:]
    time.sleep(0.5)
    assert len(source.SweepX) == len(x)
    with pytest.raises(tango.DevFailed):
        source.StartIVSweep([[0.0, 5.0, 0.01], ["voltage"]])
    with pytest.raises(tango.DevFailed):
        source.StartIVSweep([[0.0, 5.0, 0.01, 20.0], ["volts"]])


def test_a_temperature_change_reaches_a_subscriber_within_two_polling_periods(server, simulator):
    device = tango.DeviceProxy(device_name(6))
    period = device.get_attribute_poll_period("temperature")
    assert period == 1000
    events = []
    subscription = device.subscribe_event(
        "temperature", tango.EventType.CHANGE_EVENT,
        lambda event: events.append((time.monotonic(), None if event.err else event.attr_value.value)))
    try:
        time.sleep(1.5)
        first = len(events)
        before = device.temperature
        ctl(simulator, "set", "6", "current", "5e-6")
        changed = time.monotonic()
        while len(events) == first:
            assert time.monotonic() - changed < 2 * period / 1000.0
            time.sleep(0.02)
        assert events[-1][1] is not None and abs(events[-1][1] - before) > 1e-3
    finally:
        device.unsubscribe_event(subscription)
        ctl(simulator, "set", "6", "current", "1e-5")


def test_a_sweep_ends_as_by_stop_when_the_unit_is_lost_or_the_server_stops(database, tmp_path):
    unit = Simulator(str(tmp_path))
    name = "lumicrate/biassource/ending-3"
    database.admin("--add-server", "lc-tango/ending", "LumicrateModule", name)
    for key, value in (("UnitHost", "127.0.0.1"), ("UnitPort", str(unit.port)),
                       ("DeviceAddress", "3"), ("Attempts", "2"), ("TimeoutMs", "300")):
        database.admin("--add-property", name, key, value)
    env = dict(os.environ, TANGO_HOST=database.host)
    server = DeviceServer(str(tmp_path), "ending", env=env)
    before = 0
    try:
        source = tango.DeviceProxy(name)
        source.StartIVSweep([[0.0, 5.0, 0.01, 20.0], ["voltage"]])
        time.sleep(1.2)
        port = unit.port
        os.kill(unit.process.pid, signal.SIGKILL)
        unit.process.wait()
        wait_while_running(source, 10)
        assert source.state() == tango.DevState.FAULT
        assert source.status() == "The unit does not answer"
        points = len(source.SweepX)
        assert 5 < points == len(source.SweepY)

        unit = Simulator(str(tmp_path), port=port)
        started = time.monotonic()
        while source.state() != tango.DevState.ON:
            assert time.monotonic() - started < 10
            time.sleep(0.1)
        before = len(unit.log())
        source.StartIVSweep([[0.0, 5.0, 0.01, 20.0], ["voltage"]])
        time.sleep(1.2)
    finally:
        server.stop()
        log = unit.log()[before:]
        unit.stop()
    assert 0 <= log.find("03 31 00") < log.find("03 32 00"), log[-2000:]
