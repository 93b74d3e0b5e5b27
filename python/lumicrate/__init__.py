"""The Lumicrate's modules from Python: the driver library the windows and lc-ctl use.

    import lumicrate
    unit = lumicrate.Unit("127.0.0.1")
    for identity in unit.scan():
        print(identity.address, identity.kind)
    sspd = unit.module(1)
    sspd.current = 8e-6
    x, y = sspd.sweep_counts(bias=(8, 14, 0.5), settling=0.5)

Properties carry the names of lc-ctl's table (``lc-ctl list``); records come back
as :class:`Record`, pairs as tuples, commands are methods in snake case.
"""

import json
import math
import re
from collections.abc import Mapping, Sequence

from . import _lumicrate as _c

Error = _c.Error
NoAnswer = _c.NoAnswer
UnitLost = _c.UnitLost
UnitBusy = _c.UnitBusy

__all__ = ["discover", "Unit", "Module", "Identity", "Record", "Error", "NoAnswer",
           "UnitLost", "UnitBusy"]


def discover():
    """The units on the local networks that answer the discovery broadcast.

    Returns their addresses as text, as the windows' unit picker lists them.
    """
    return _c.discover()


class Identity:
    """Who a module is: its address, type string, kind, versions, description and UDID."""

    __slots__ = ("address", "type", "kind", "modification", "hardware", "firmware",
                 "description", "udid")

    def __init__(self, values):
        for name in self.__slots__:
            setattr(self, name, values[name])

    def to_dict(self):
        """The identity as a plain dict."""
        return {name: getattr(self, name) for name in self.__slots__}

    def __repr__(self):
        return "Identity(address={}, kind={!r}, udid={!r})".format(
            self.address, self.kind, self.udid)

    def __eq__(self, other):
        return isinstance(other, Identity) and self.to_dict() == other.to_dict()


class Record:
    """A module record: its fields as attributes, in the record's byte order."""

    def __init__(self, type_name, fields):
        object.__setattr__(self, "_type", type_name)
        object.__setattr__(self, "_fields", dict(fields))

    @property
    def type_name(self):
        """The record's type, as the driver names it (for example LC4SDM0V1_Param_t)."""
        return self._type

    def __getattr__(self, name):
        try:
            return self._fields[name]
        except KeyError:
            raise AttributeError("a {} has no field {!r}".format(self._type, name)) from None

    def __setattr__(self, name, value):
        if name not in self._fields:
            raise AttributeError("a {} has no field {!r}".format(self._type, name))
        self._fields[name] = value

    def __dir__(self):
        return list(self._fields)

    def to_dict(self):
        """The fields as a dict, in the record's byte order."""
        return dict(self._fields)

    def __eq__(self, other):
        if isinstance(other, Record):
            return self._type == other._type and self._fields == other._fields
        return isinstance(other, Mapping) and self._fields == dict(other)

    def __repr__(self):
        inner = ", ".join("{}={!r}".format(k, v) for k, v in self._fields.items())
        return "{}({})".format(self._type, inner)


def _typed(type_name, value):
    # The table writes floats that JSON has no number for as text: nan, inf, -0.
    if type_name == "float":
        return float(value)
    if type_name.startswith("pair<"):
        return tuple(_typed(type_name[5:-1], v) for v in value)
    return value


# Record type name -> its fields as (name, value type), from the property table.
_RECORD_FIELDS = {}


def _to_python(type_name, text):
    if type_name in ("text", "udid"):
        return text
    # "-0" is a float's negative zero; as an int it would lose its sign.
    value = json.loads(text, parse_int=lambda digits: -0.0 if digits == "-0" else int(digits))
    fields = _RECORD_FIELDS.get(type_name)
    if fields is not None:
        return Record(type_name, [(name, _typed(field_type, value[name]))
                                  for name, field_type in fields])
    return _typed(type_name, value)


def _checked_number(value, name, integral):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("{} needs a number, not {}".format(name, type(value).__name__))
    if integral and not isinstance(value, int):
        raise TypeError("{} needs an integer, not {!r}".format(name, value))
    if not integral and not math.isfinite(value):
        raise ValueError("{}: {!r} is not a finite float".format(name, value))
    return value


def _json_value(type_name, value, name):
    if type_name == "bool":
        if not isinstance(value, bool):
            raise TypeError("{} needs True or False, not {!r}".format(name, value))
        return value
    if type_name == "float":
        value = float(_checked_number(value, name, False))
        # JSON's -0 loses its sign; the table writes it as the text "-0", and reads it so.
        return "-0" if value == 0 and math.copysign(1, value) < 0 else value
    if re.fullmatch(r"u?int\d+|byte", type_name):
        return _checked_number(value, name, True)
    if type_name.startswith("pair<"):
        if isinstance(value, (str, bytes)) or not isinstance(value, Sequence) or len(value) != 2:
            raise TypeError("{} needs a pair of two numbers, not {!r}".format(name, value))
        element = type_name[5:-1]
        return [_json_value(element, v, name) for v in value]
    if isinstance(value, Record):
        value = value.to_dict()
    if not isinstance(value, Mapping):
        raise TypeError("{} needs a {} or a dict of its fields, not {}".format(
            name, type_name, type(value).__name__))
    # Fields the record does not have, or lacks, the module's table names.
    fields = dict(_RECORD_FIELDS.get(type_name, ()))
    return {k: (_json_value(fields[k], v, "{}.{}".format(name, k)) if k in fields else v)
            for k, v in value.items()}


def _to_text(type_name, value, name):
    value = _json_value(type_name, value, name)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, str):
        return value
    return json.dumps(value, allow_nan=True)


def _snake(name):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", name).lower()


class Module:
    """A module of a unit; each kind has its properties as attributes."""

    kind = ""

    def __init__(self, unit, address, identity):
        self._unit = unit
        self._address = address
        self._identity = identity

    @property
    def address(self):
        """The module's device address in its unit."""
        return self._address

    @property
    def identity(self):
        """The module's :class:`Identity`, as read when it was opened."""
        return self._identity

    @property
    def unit(self):
        """The :class:`Unit` the module belongs to."""
        return self._unit

    def __setattr__(self, name, value):
        # A mistyped property name must not quietly become a Python attribute.
        if not name.startswith("_") and not isinstance(getattr(type(self), name, None), property):
            raise AttributeError("a {} has no property {!r} (see lc-ctl list)".format(
                self.kind or "module", name))
        object.__setattr__(self, name, value)

    def _get(self, name, type_name):
        return _to_python(type_name, self._unit._c.read(self._address, name))

    def _set(self, name, type_name, value):
        self._unit._c.write(self._address, name, _to_text(type_name, value, name))

    def __repr__(self):
        return "<{} at address {} of {}>".format(type(self).__name__, self._address,
                                                 self._unit.host)


def _points_or_raise(result, file, iv):
    x, y, end, text, pending = result
    if pending is not None:
        # Ctrl+C or an error of the progress callback: the sweep has stopped; the
        # exception carries the points so far.
        pending.points = (x, y)
        raise pending
    if end in ("failed", "unit lost"):
        error = UnitLost(text) if end == "unit lost" else Error(text)
        error.points = (x, y)
        raise error
    if file is not None:
        _c.write_data_file(str(file), iv, list(x), list(y))
    return x, y


def _triple(value, name):
    if isinstance(value, (str, bytes)) or not isinstance(value, Sequence) or len(value) != 3:
        raise TypeError("{} needs (start, stop, step)".format(name))
    return tuple(float(_checked_number(v, name, False)) for v in value)


class _CountsSweepMixin:
    def sweep_counts(self, bias=None, comparator=None, trigger=0.1, settling=2.0, file=None,
                     progress=None):
        """Sweeps the bias current (uA) or the comparator level (V) and counts.

        Exactly one of ``bias`` and ``comparator`` is ``(start, stop, step)``.
        Each point waits two counter periods; the sweep ends past ``stop`` or when
        the detector voltage passes ``trigger`` (V). ``settling`` is the time (s)
        the detector stays shorted at the start. Returns ``(x, y)``, NumPy arrays of
        the measured current in uA (or the level in V) and the counts per second;
        ``file`` receives the measurer window's data file. ``progress(done,
        total, x, y)`` is called with each point (total is -1 when only the
        trigger ends the sweep). Ctrl+C stops the sweep as the window's Stop does
        and raises KeyboardInterrupt with the points so far in ``.points``.
        """
        if (bias is None) == (comparator is None):
            raise TypeError("sweep_counts needs exactly one of bias and comparator")
        start, stop, step = _triple(bias if bias is not None else comparator,
                                    "bias" if bias is not None else "comparator")
        if not step > 0 or stop < start:
            raise ValueError("the sweep needs a step above 0 and stop not below start")
        trigger = float(_checked_number(trigger, "trigger", False))
        settling = float(_checked_number(settling, "settling", False))
        if not 0 <= settling <= 600:
            raise ValueError("settling must be from 0 to 600 seconds")
        result = self._unit._c.sweep_counts(self._address, 0 if bias is not None else 1,
                                            start, stop, step, trigger,
                                            int(round(settling * 1000)), progress)
        return _points_or_raise(result, file, False)


class _IvSweepMixin:
    def sweep_iv(self, voltage=None, current=None, time_step=20, file=None, progress=None):
        """Lets the bias source sweep the voltage (mV) or the current (uA) by itself.

        Exactly one of ``voltage`` and ``current`` is ``(start, stop, step)``;
        ``time_step`` is the time per point in whole milliseconds. Returns ``(x, y)``,
        NumPy arrays of the voltage (V) and the current (A) as the module measured
        them; ``file`` receives the IV window's data file. ``progress(done, total,
        x, y)`` is called with each point. Ctrl+C sends the module's sweep stop and
        the close and raises KeyboardInterrupt with the points so far in ``.points``.
        """
        if (voltage is None) == (current is None):
            raise TypeError("sweep_iv needs exactly one of voltage and current")
        start, stop, step = _triple(voltage if voltage is not None else current,
                                    "voltage" if voltage is not None else "current")
        time_step = _checked_number(time_step, "time_step", True)
        result = self._unit._c.sweep_iv(self._address, 0 if voltage is not None else 1,
                                        repr(start), repr(stop), repr(step), str(time_step),
                                        progress)
        return _points_or_raise(result, file, True)


def _property(name, type_name, readable, settable):
    direction = "get-set" if readable and settable else ("get" if readable else "set")
    getter = (lambda self: self._get(name, type_name)) if readable else None
    setter = (lambda self, value: self._set(name, type_name, value)) if settable else None
    return property(getter, setter, doc="{} ({}, {})".format(name, type_name, direction))


def _command(name):
    def run(self):
        self._unit._c.write(self._address, name, "")
    run.__name__ = _snake(name)
    run.__doc__ = "Sends the module's {} command.".format(name)
    return run


_KINDS = {}


def _make_kinds():
    mixins = {"SspdDriverM0": (_CountsSweepMixin,), "SspdDriverM1": (_CountsSweepMixin,),
              "SisBiasSourceDriverM0": (_IvSweepMixin,)}
    for class_name, kind_name, properties in _c.kinds():
        for _, type_name, _, _, fields in properties:
            if fields:
                _RECORD_FIELDS[type_name] = [tuple(field) for field in fields]
        members = {"kind": kind_name,
                   "__doc__": "A {} module; its properties are those of lc-ctl's table.".format(
                       kind_name)}
        for name, type_name, readable, settable, _ in properties:
            if type_name == "command":
                members[_snake(name)] = _command(name)
            else:
                members[name] = _property(name, type_name, readable, settable)
        cls = type(class_name, mixins.get(class_name, ()) + (Module,), members)
        globals()[class_name] = cls
        __all__.append(class_name)
        _KINDS[kind_name] = cls


_make_kinds()


class Unit:
    """A Lumicrate unit on the network, reached at ``host`` and ``port``.

    Every call to a module tries up to ``attempts`` times, waiting ``timeout``
    seconds for each answer. A unit belongs to the thread that made it; two
    threads can use two units at once. Python's other threads run while a call
    waits.
    """

    def __init__(self, host, port=9876, attempts=5, timeout=0.5):
        timeout = float(_checked_number(timeout, "timeout", False))
        self._c = _c._Unit(str(host), _checked_number(port, "port", True),
                           _checked_number(attempts, "attempts", True), int(round(timeout * 1000)))
        self.host = str(host)
        self.port = port

    def scan(self):
        """The modules that answer, at every address at once, as :class:`Identity` objects."""
        return [Identity(values) for values in self._c.scan()]

    def module(self, address):
        """The module at ``address`` as an object of its kind (a :class:`Module`).

        Raises :class:`NoAnswer` when nothing answers there.
        """
        identity = Identity(self._c.open(_checked_number(address, "address", True)))
        return _KINDS.get(identity.kind, Module)(self, identity.address, identity)

    def __repr__(self):
        return "Unit({!r}, port={})".format(self.host, self.port)
