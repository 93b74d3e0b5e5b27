"""lc-tango as Tango clients nobody here wrote see it: python3-tango's
DeviceProxy and tango_admin, against lc-simulator."""

import json
import math
import os
import re
import signal
import subprocess
import threading
import time

import numpy
import pytest
import tango

from conftest import KINDS, DeviceServer, Simulator, ctl, device_name, free_port

IDENTITY = {"TypeString": "type", "Kind": "kind", "UDID": "UDID",
            "HardwareVersion": "hardware", "FirmwareVersion": "firmware",
            "Description": "description"}
# Not module properties: the identity read at start and the last sweep's points.
SKIPPED = {"State", "Status", "SweepX", "SweepY", "SweepProgress"} | set(IDENTITY)


def proxy(address):
    return tango.DeviceProxy(device_name(address))


def module_value(simulator, address, attribute):
    """The value lc-ctl reads for an attribute: a property, or a record's field."""
    name, _, field = attribute.partition("_")
    if name == "moduleStatus":
        name = "status"
    text = ctl(simulator, "get", str(address), name).strip()
    try:
        value = json.loads(text)
    except ValueError:
        return text
    return value[field] if field else value


def same(tango_value, module):
    if isinstance(tango_value, str):
        return tango_value == (module if isinstance(module, str) else json.dumps(module))
    if isinstance(module, str) and module in ("nan", "inf", "-inf", "-0"):
        module = float(module)
    if isinstance(tango_value, numpy.ndarray):
        return all(same(a, b) for a, b in zip(tango_value.tolist(), module))
    if isinstance(module, float) or isinstance(tango_value, float):
        return numpy.float32(tango_value) == numpy.float32(module) or (
            math.isnan(tango_value) and math.isnan(module))
    return tango_value == module


def readable(device):
    return [c.name for c in device.attribute_list_query()
            if c.name not in SKIPPED and c.writable != tango.AttrWriteType.WRITE]


def test_every_device_serves_its_kind_and_every_attribute_matches_the_module(server, simulator):
    for address in KINDS:
        device = proxy(address)
        assert device.state() == tango.DevState.ON, device.status()
        identity = ctl(simulator, "info", str(address))
        for attribute, key in IDENTITY.items():
            assert "%s: %s\n" % (key, device.read_attribute(attribute).value) in identity
        compared = 0
        for attribute in readable(device):
            # Readings follow the simulated physics: the module's value just before
            # or just after the device's.
            try:
                earlier = module_value(simulator, address, attribute)
            except subprocess.CalledProcessError:
                earlier = None
            try:
                value = device.read_attribute(attribute).value
            except tango.DevFailed as failed:
                # Only a direction this kind lacks is refused.
                assert "cannot be read from this module" in failed.args[0].desc
                continue
            assert (earlier is not None and same(value, earlier)) or same(value, module_value(simulator, address, attribute)), \
                (address, attribute)
            compared += 1
        assert compared >= 5, address


def changed(value):
    if isinstance(value, numpy.ndarray):
        return [changed(v) for v in value.tolist()]
    if isinstance(value, bool):
        return not value
    if isinstance(value, float):
        return value * 0.5 if value else 1.5e-6
    return 1 if value == 0 else value - 1


def test_every_writable_attribute_reaches_the_module(server, simulator):
    written = 0
    for address in KINDS:
        device = proxy(address)
        for config in device.attribute_list_query():
            if config.name in SKIPPED or config.writable != tango.AttrWriteType.READ_WRITE:
                continue
            try:
                before = device.read_attribute(config.name).value
            except tango.DevFailed:
                continue
            target = changed(before)
            try:
                device.write_attribute(config.name, target)
            except tango.DevFailed as failed:
                # Directions a kind lacks and values the module refuses say so.
                assert failed.args[0].reason in ("LumicrateBadValue", "LumicrateNoAnswer"), \
                    (config.name, failed.args[0].desc)
                continue
            held = module_value(simulator, address, config.name)
            if not same(numpy.asarray(target) if isinstance(target, list) else target, held):
                # The module holds its own nearest value; lc-ctl's set of the same
                # value must leave the same.
                ctl_set(simulator, address, config.name, before)
                ctl_set(simulator, address, config.name, target)
                assert same(numpy.asarray(held) if isinstance(held, list) else held,
                            module_value(simulator, address, config.name)), (address, config.name)
            device.write_attribute(config.name, before)
            written += 1
    assert written > 40


def ctl_set(simulator, address, attribute, value):
    name, _, field = attribute.partition("_")
    if isinstance(value, numpy.ndarray):
        value = value.tolist()
    if field:
        record = json.loads(ctl(simulator, "get", str(address), name))
        record[field] = value
        value = record
    if name == "moduleStatus":
        name = "status"
    ctl(simulator, "set", str(address), name, json.dumps(value))


def frames(simulator, direction, prefix):
    return re.findall(r" %s: (%s(?: [0-9a-f]{2})*)" % (direction, prefix), simulator.log())


def test_a_record_field_written_alone_changes_only_its_bytes(server, simulator):
    device = proxy(1)
    device.read_attribute("params_timeConst")
    before = frames(simulator, "sent", "01 1d 14")[-1].split()[3:]
    device.write_attribute("params_timeConst", 2.5)
    after = frames(simulator, "received", "01 1e 14")[-1].split()[3:]
    differing = [i for i in range(len(before)) if before[i] != after[i]]
    # timeConst is the float at payload bytes 4 to 7.
    assert differing and set(differing) <= {4, 5, 6, 7}
    assert device.read_attribute("timeConst").value == 2.5
    device.write_attribute("params_timeConst", 1.0)


def test_bad_values_are_refused_and_nothing_is_sent(server, simulator):
    device = proxy(3)
    sent = simulator.log().count(" received: ")
    for attribute, value in [("mode", 300), ("mode", -200), ("current", float("nan")),
                             ("current", float("inf")), ("currentLimits", [1.0, float("nan")]),
                             ("currentLimits", [1.0, 2.0, 3.0])]:
        with pytest.raises(tango.DevFailed):
            device.write_attribute(attribute, value)
    with pytest.raises((tango.DevFailed, TypeError, ValueError)):
        device.write_attribute("current", "one microampere")
    assert simulator.log().count(" received: ") == sent


def test_state_follows_the_unit_and_other_units_stay_served(workdir, database, tmp_path):
    lost = Simulator(str(tmp_path))
    other = Simulator(str(tmp_path))
    names = {"lumicrate/sspd/lost-1": (lost, 1), "lumicrate/sspd/other-1": (other, 1)}
    database.admin("--add-server", "lc-tango/state", "LumicrateModule", ",".join(names))
    for name, (sim, address) in names.items():
        database.admin("--add-property", name, "UnitHost", "127.0.0.1")
        database.admin("--add-property", name, "UnitPort", str(sim.port))
        database.admin("--add-property", name, "DeviceAddress", str(address))
        database.admin("--add-property", name, "Attempts", "2")
        database.admin("--add-property", name, "TimeoutMs", "300")
    server = DeviceServer(str(tmp_path), "state", env=dict(os.environ, TANGO_HOST=database.host))
    try:
        device = tango.DeviceProxy("lumicrate/sspd/lost-1")
        still = tango.DeviceProxy("lumicrate/sspd/other-1")
        device.poll_attribute("current", 200)
        assert device.state() == tango.DevState.ON
        port = lost.port
        os.kill(lost.process.pid, signal.SIGKILL)
        lost.process.wait()
        started = time.monotonic()
        while device.state() != tango.DevState.FAULT:
            assert time.monotonic() - started < 2 * 0.3 + 2.0
            time.sleep(0.05)
        assert device.status() == "The unit does not answer"
        assert still.state() == tango.DevState.ON
        assert still.read_attribute("current").quality == tango.AttrQuality.ATTR_VALID
        with pytest.raises(tango.DevFailed):
            device.read_attribute("current")
        lost = Simulator(str(tmp_path), port=port)
        started = time.monotonic()
        while device.state() != tango.DevState.ON:
            assert time.monotonic() - started < 10
            time.sleep(0.1)
        assert device.read_attribute("current").quality == tango.AttrQuality.ATTR_VALID
    finally:
        server.stop()
        lost.stop()
        other.stop()


def test_alarm_state_when_the_auto_reset_has_acted(server, simulator):
    device = proxy(2)
    device.write_attribute("autoResetAlarmsCounts", 3)
    try:
        assert device.state() == tango.DevState.ALARM
        assert "3 times" in device.status()
    finally:
        device.write_attribute("autoResetAlarmsCounts", 0)
    assert device.state() == tango.DevState.ON


def test_module_commands_run_on_the_module(server, simulator):
    device = proxy(1)
    assert "WriteEeprom" in [c.cmd_name for c in device.command_list_query()]
    device.command_inout("WriteEeprom")
    assert frames(simulator, "received", "01 [0-9a-f]{2} 00")


def test_four_clients_at_once_get_every_answer(server, simulator):
    seconds = float(os.environ.get("LC_TANGO_CLIENT_SECONDS", "30"))
    failures = []
    counts = [0] * 4

    def client(index):
        device = tango.DeviceProxy(device_name(index % 2 + 1))
        other = tango.DeviceProxy(device_name(6))
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                device.write_attribute("comparatorLevel", 0.1 + 0.01 * index)
                device.read_attribute("current")
                device.read_attributes(["params_timeConst", "data_counts", "counts"])
                other.read_attribute("temperature")
                device.state()
                counts[index] += 1
            except tango.DevFailed as failed:
                failures.append(failed.args[0].desc)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures, failures[:3]
    assert min(counts) > 0
    assert server.process.poll() is None


def test_without_a_database_from_a_devices_file(workdir, simulator, tmp_path):
    devices = tmp_path / "devices.txt"
    devices.write_text("lc-tango/file/DEVICE/LumicrateModule: test/file/sspd\n"
                       "test/file/sspd->UnitHost: 127.0.0.1\n"
                       "test/file/sspd->UnitPort: %d\n"
                       "test/file/sspd->DeviceAddress: 1\n" % simulator.port)
    port = free_port()
    env = {k: v for k, v in os.environ.items() if k != "TANGO_HOST"}
    server = DeviceServer(str(tmp_path), "file",
                          ["-ORBendPoint", "giop:tcp:127.0.0.1:%d" % port, "-file=%s" % devices],
                          env=env)
    try:
        device = tango.DeviceProxy("tango://127.0.0.1:%d/test/file/sspd#dbase=no" % port)
        assert device.read_attribute("Kind").value == "SSPD driver M0"
        assert same(device.read_attribute("current").value,
                    module_value(simulator, 1, "current"))
    finally:
        server.stop()


def test_init_rebuilds_the_attributes_of_a_module_of_another_kind(database, tmp_path):
    crates = {}
    for kind in ("LC4HTM0", "LC4TDM0"):
        crates[kind] = tmp_path / (kind + ".json")
        crates[kind].write_text('{"modules": [{"address": 9, "kind": "%s"}]}' % kind)
    unit = Simulator(str(tmp_path), crate=str(crates["LC4HTM0"]))
    name = "lumicrate/module/swapped-9"
    database.admin("--add-server", "lc-tango/swapped", "LumicrateModule", name)
    for key, value in (("UnitHost", "127.0.0.1"), ("UnitPort", str(unit.port)),
                       ("DeviceAddress", "9")):
        database.admin("--add-property", name, key, value)
    server = DeviceServer(str(tmp_path), "swapped", env=dict(os.environ, TANGO_HOST=database.host))
    try:
        device = tango.DeviceProxy(name)
        assert device.Kind == "heater M0"
        assert "StartHeating" in device.get_command_list()
        port = unit.port
        unit.stop()
        unit = Simulator(str(tmp_path), port=port, crate=str(crates["LC4TDM0"]))
        device.Init()
        assert device.Kind == "temperature driver M0"
        attributes = set(device.get_attribute_list())
        assert "temperature" in attributes and "maximumCurrent" not in attributes
        assert "StartHeating" not in device.get_command_list()
        assert device.read_attribute("temperature").quality == tango.AttrQuality.ATTR_VALID
    finally:
        server.stop()
        unit.stop()
