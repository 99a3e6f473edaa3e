"""Reading an app's velk.yaml as its author wrote it.

PyYAML's safe loader follows YAML 1.1, under which `010` is 8, `12:30` is
750 and `no` is false. Here the document is only composed into nodes, by a
loader whose implicit types are those of YAML 1.2's core schema and which
refuses nesting deeper than MAX_DEPTH while it composes (the composer
recurses once per level); no Python object is constructed from it. Keys
used: `run`, the command line that starts an instance (required, a
string), and `env`, a map of variable names to values (optional); each
value is taken as the text written, whatever type YAML would give it.
Other keys are ignored.
"""

from __future__ import annotations

import os
import re
from typing import Optional

import yaml

from .archive import Refused
from .shown import shown

MAX_SPEC = 1 << 20
MAX_DEPTH = 20
ENV_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
STR = "tag:yaml.org,2002:str"
NULL = "tag:yaml.org,2002:null"


def env_problem(name: str, value: str) -> Optional[str]:
    """Why `name`=`value` cannot be an environment variable, or None."""
    if not ENV_NAME.fullmatch(name):
        return f"{name!r} is not a variable name"
    if "\0" in value:
        return f"the value of {name} holds a NUL character"
    if "\n" in value or "\r" in value:
        return f"the value of {name} holds a line break"
    return None


class _TooDeep(Exception):
    def __init__(self, line: int):
        super().__init__(line)
        self.line = line


class Loader(yaml.SafeLoader):
    """Composes one document with YAML 1.2 core schema types and a limit on
    nesting."""

    yaml_implicit_resolvers = {}

    def __init__(self, stream):
        super().__init__(stream)
        self._depth = 0

    def compose_node(self, parent, index):
        if self.check_event(yaml.SequenceStartEvent, yaml.MappingStartEvent):
            self._depth += 1
            if self._depth > MAX_DEPTH:
                raise _TooDeep(self.peek_event().start_mark.line + 1)
            try:
                return super().compose_node(parent, index)
            finally:
                self._depth -= 1
        return super().compose_node(parent, index)


for _tag, _pattern, _first in [
        (NULL, r"^(?:~|null|Null|NULL|)$", ["~", "n", "N", ""]),
        ("tag:yaml.org,2002:bool", r"^(?:true|True|TRUE|false|False|FALSE)$", list("tTfF")),
        ("tag:yaml.org,2002:int", r"^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$",
         list("-+0123456789")),
        ("tag:yaml.org,2002:float",
         r"^(?:[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
         r"|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$", list("-+.0123456789"))]:
    Loader.add_implicit_resolver(_tag, re.compile(_pattern), _first)


def _what(node) -> str:
    if isinstance(node, yaml.SequenceNode):
        return "a list"
    if isinstance(node, yaml.MappingNode):
        return "a map"
    return repr(node.value)


def _pairs(node: yaml.MappingNode, where: str) -> dict:
    """Key text -> value node of a map whose keys are scalars given once."""
    out = {}
    for key, value in node.value:
        if not isinstance(key, yaml.ScalarNode):
            raise Refused(f"{where}: {_what(key)} is not a key")
        if key.value in out:
            raise Refused(f"{where}: {key.value!r} is given twice")
        out[key.value] = value
    return out


def parse_spec(text: bytes) -> tuple:
    """(run, env) of velk.yaml's text; Refused says why it cannot be used."""
    try:
        root = yaml.compose(text, Loader=Loader)
    except _TooDeep as e:
        raise Refused(f"velk.yaml nests lists or maps more than {MAX_DEPTH} levels deep "
                      f"(line {e.line})")
    except yaml.reader.ReaderError as e:
        raise Refused(f"velk.yaml is not valid YAML: {e.reason} (character {e.position + 1})")
    except yaml.YAMLError as e:
        where = getattr(e, "problem_mark", None)
        line = f" (line {where.line + 1})" if where is not None else ""
        problem = getattr(e, "problem", None) or str(e)
        raise Refused(shown(f"velk.yaml is not valid YAML: {problem}{line}"))
    if root is None or (isinstance(root, yaml.ScalarNode) and root.tag == NULL):
        raise Refused("velk.yaml is empty")
    if not isinstance(root, yaml.MappingNode):
        raise Refused("velk.yaml must be a map of keys to values")
    spec = _pairs(root, "velk.yaml")
    if "run" not in spec:
        raise Refused("velk.yaml has no key 'run': it must give the command line that "
                      "starts the app")
    run = spec["run"]
    if not isinstance(run, yaml.ScalarNode) or run.tag != STR or not run.value.strip():
        raise Refused("key 'run' of velk.yaml must be a command line (a non-empty string)")
    if "\0" in run.value:
        raise Refused("key 'run' of velk.yaml holds a NUL character")
    env_node = spec.get("env")
    env = {}
    if env_node is not None and not (isinstance(env_node, yaml.ScalarNode) and
                                     env_node.tag == NULL):
        if not isinstance(env_node, yaml.MappingNode):
            raise Refused("key 'env' of velk.yaml must be a map of variable names to values")
        for name, node in _pairs(env_node, "key 'env' of velk.yaml").items():
            if ENV_NAME.fullmatch(name) and not isinstance(node, yaml.ScalarNode):
                raise Refused(f"key 'env' of velk.yaml: the value of {name} must be text, "
                              f"not {_what(node)}")
            problem = env_problem(name, node.value if isinstance(node, yaml.ScalarNode)
                                  else "")
            if problem:
                raise Refused(f"key 'env' of velk.yaml: {problem}")
            env[name] = node.value
    return run.value, env


def read_spec(path: str) -> tuple:
    """(run, env, log lines) of the velk.yaml at `path`; Refused says why
    it cannot be used."""
    if not os.path.lexists(path):
        raise Refused("no velk.yaml at the top of the archive")
    if os.path.islink(path) or not os.path.isfile(path):
        raise Refused("velk.yaml at the top of the archive is not a regular file")
    if os.path.getsize(path) > MAX_SPEC:
        raise Refused(f"velk.yaml is larger than {MAX_SPEC} bytes")
    with open(path, "rb") as f:
        text = f.read(MAX_SPEC + 1)
    if len(text) > MAX_SPEC:
        raise Refused(f"velk.yaml is larger than {MAX_SPEC} bytes")
    run, env = parse_spec(text)
    lines = [f"velk.yaml: run: {shown(run)}"]
    if env:
        lines.append(f"velk.yaml: env: {', '.join(sorted(env))}")
    return run, env, lines
