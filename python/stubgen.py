"""Writes lumicrate's type stubs from the module itself, so that editors complete
every property of every kind. python3 -P stubgen.py OUTPUT, with the built package
on PYTHONPATH (-P: not the sources beside this script)."""

import re
import sys

import lumicrate
from lumicrate import _lumicrate

PYTHON_TYPES = {"float": "float", "bool": "bool", "text": "str", "udid": "str"}


def python_type(type_name):
    if type_name in PYTHON_TYPES:
        return PYTHON_TYPES[type_name]
    if re.fullmatch(r"u?int\d+|byte", type_name):
        return "int"
    if type_name.startswith("pair<"):
        element = python_type(type_name[5:-1])
        return "Tuple[{0}, {0}]".format(element)
    return "Record"


HEADER = '''"""Type stubs of lumicrate, made from the module's property table."""
from typing import Callable, List, Optional, Tuple, Union
import os
import numpy

Progress = Optional[Callable[[int, int, float, float], object]]
Points = Tuple[numpy.ndarray, numpy.ndarray]

class Error(RuntimeError): ...
class NoAnswer(Error): ...
class UnitLost(Error): ...
class UnitBusy(RuntimeError): ...

def discover() -> List[str]: ...

class Identity:
    address: int
    type: str
    kind: str
    modification: str
    hardware: str
    firmware: str
    description: str
    udid: str
    def to_dict(self) -> dict: ...

class Record:
    @property
    def type_name(self) -> str: ...
    def to_dict(self) -> dict: ...
    def __getattr__(self, name: str) -> Union[float, int, bool, Tuple[float, float]]: ...

class Module:
    kind: str
    @property
    def address(self) -> int: ...
    @property
    def identity(self) -> Identity: ...
    @property
    def unit(self) -> "Unit": ...

class Unit:
    host: str
    port: int
    def __init__(self, host: str, port: int = 9876, attempts: int = 5,
                 timeout: float = 0.5) -> None: ...
    def scan(self) -> List[Identity]: ...
    def module(self, address: int) -> Module: ...
'''

COUNTS = '''    def sweep_counts(self, bias: Optional[Tuple[float, float, float]] = None,
                     comparator: Optional[Tuple[float, float, float]] = None,
                     trigger: float = 0.1, settling: float = 2.0,
                     file: Union[str, os.PathLike, None] = None,
                     progress: Progress = None) -> Points: ...
'''
IV = '''    def sweep_iv(self, voltage: Optional[Tuple[float, float, float]] = None,
                 current: Optional[Tuple[float, float, float]] = None, time_step: int = 20,
                 file: Union[str, os.PathLike, None] = None,
                 progress: Progress = None) -> Points: ...
'''


def main(output):
    lines = [HEADER]
    for class_name, kind_name, properties in _lumicrate.kinds():
        lines.append("class {}(Module):\n".format(class_name))
        lines.append('    """A {} module."""\n'.format(kind_name))
        for name, type_name, readable, settable, _ in properties:
            if type_name == "command":
                lines.append("    def {}(self) -> None: ...\n".format(lumicrate._snake(name)))
                continue
            value = python_type(type_name)
            lines.append("    @property\n    def {}(self) -> {}: ...\n".format(name, value))
            if settable:
                lines.append("    @{0}.setter\n    def {0}(self, value: {1}) -> None: ...\n"
                             .format(name, value))
        if class_name.startswith("SspdDriver"):
            lines.append(COUNTS)
        if class_name == "SisBiasSourceDriverM0":
            lines.append(IV)
        lines.append("\n")
    with open(output, "w") as stub:
        stub.write("".join(lines))


if __name__ == "__main__":
    main(sys.argv[1])
