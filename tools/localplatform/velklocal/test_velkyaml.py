"""velk.yaml read as written: values as their text, YAML 1.2 types for
`run`, the checks on variables, and nesting refused before it recurses."""

import pytest

from .archive import Refused
from .velkyaml import MAX_DEPTH, MAX_SPEC, parse_spec, read_spec

# velk.yaml text -> (run, env)
READ = [
    ("run: ./app\n", ("./app", {})),
    ("run: ./app\nenv:\n", ("./app", {})),
    ("run: ./app\nenv: ~\n", ("./app", {})),
    # What YAML 1.1 would turn into 8, 750, false, 1.5, a date and null.
    ("run: ./app\nenv:\n  MODE: 010\n  AT: 12:30\n  ON: no\n  RATE: 1.50\n"
     "  DAY: 2001-12-14\n  NONE: ~\n  EMPTY:\n  HEX: 0x1F\n",
     ("./app", {"MODE": "010", "AT": "12:30", "ON": "no", "RATE": "1.50", "DAY": "2001-12-14",
                "NONE": "~", "EMPTY": "", "HEX": "0x1F"})),
    ("run: ./app\nenv: {QUOTED: \"tab\\there\", SINGLE: 'it''s', TAGGED: !!int 7}\n",
     ("./app", {"QUOTED": "tab\there", "SINGLE": "it's", "TAGGED": "7"})),
    # No merge keys in YAML 1.2: "<<" would be a name, refused below.
    ("run: |\n  ./setup\n  exec ./app\n", ("./setup\nexec ./app\n", {})),
    ("run: no\n", ("no", {})),
    ("run: 12:30\n", ("12:30", {})),
    ("other: &a [1, 2]\nmore: [*a, *a]\nrun: ./app\n", ("./app", {})),
]


@pytest.mark.parametrize("text, want", READ)
def test_values_are_read_as_written(text, want):
    assert parse_spec(text.encode()) == want


# velk.yaml text -> the reason the build fails with
REFUSED = [
    ("", "velk.yaml is empty"),
    ("~\n", "velk.yaml is empty"),
    ("- run\n", "velk.yaml must be a map of keys to values"),
    ("image: x\n", "velk.yaml has no key 'run': it must give the command line that starts "
                   "the app"),
    ("run: 010\n", "key 'run' of velk.yaml must be a command line (a non-empty string)"),
    ("run: true\n", "key 'run' of velk.yaml must be a command line (a non-empty string)"),
    ("run: [python3, app.py]\n",
     "key 'run' of velk.yaml must be a command line (a non-empty string)"),
    ("run: \"a\\0b\"\n", "key 'run' of velk.yaml holds a NUL character"),
    ("run: a\nrun: b\n", "velk.yaml: 'run' is given twice"),
    ("run: a\nenv: [A=b]\n", "key 'env' of velk.yaml must be a map of variable names to values"),
    ("run: a\nenv: text\n", "key 'env' of velk.yaml must be a map of variable names to values"),
    ("run: a\nenv:\n  1A: b\n", "key 'env' of velk.yaml: '1A' is not a variable name"),
    ("run: a\nenv:\n  A-B: b\n", "key 'env' of velk.yaml: 'A-B' is not a variable name"),
    ("run: a\nenv:\n  \"X\\n*\\nY\": v\n", "key 'env' of velk.yaml: 'X\\n*\\nY' is not a variable "
                                            "name"),
    ("run: a\nenv:\n  <<: {A: b}\n", "key 'env' of velk.yaml: '<<' is not a variable name"),
    ("run: a\nenv:\n  ? [A]\n  : b\n", "key 'env' of velk.yaml: a list is not a key"),
    ("run: a\nenv:\n  A: [1, 2]\n", "key 'env' of velk.yaml: the value of A must be text, not "
                                    "a list"),
    ("run: a\nenv:\n  A:\n    b: c\n", "key 'env' of velk.yaml: the value of A must be text, "
                                       "not a map"),
    ("run: a\nenv:\n  A: \"x\\ny\"\n", "key 'env' of velk.yaml: the value of A holds a line "
                                       "break"),
    ("run: a\nenv:\n  A: |\n    x\n", "key 'env' of velk.yaml: the value of A holds a line "
                                      "break"),
    ("run: a\nenv:\n  A: \"x\\ry\"\n", "key 'env' of velk.yaml: the value of A holds a line "
                                       "break"),
    ("run: a\nenv:\n  A: \"x\\0y\"\n", "key 'env' of velk.yaml: the value of A holds a NUL "
                                       "character"),
    ("run: a\nenv: {A: 1, A: 2}\n", "key 'env' of velk.yaml: 'A' is given twice"),
    ("run: [unclosed\n", "velk.yaml is not valid YAML: expected ',' or ']', but got '<stream "
                         "end>' (line 2)"),
    ("run: a\n---\nrun: b\n", "velk.yaml is not valid YAML: but found another document "
                              "(line 2)"),
    ("run: a\x01\n", "velk.yaml is not valid YAML: special characters are not allowed "
                     "(character 7)"),
]


@pytest.mark.parametrize("text, why", REFUSED)
def test_what_cannot_be_used_is_refused_with_the_key_named(text, why):
    with pytest.raises(Refused) as e:
        parse_spec(text.encode())
    assert str(e.value) == why


@pytest.mark.parametrize("text", [
    "[" * 5000,
    "{a: " * 5000,
    "run: x\nk:\n" + "".join("  " * i + "- \n" for i in range(5000)),
    "run: x\nk:\n" + "".join("  " * i + f"k{i}:\n" for i in range(5000)),
], ids=["flow lists", "flow maps", "block lists", "block maps"])
def test_deep_nesting_is_refused_before_it_recurses(text):
    # Refused as the nesting passes the limit, before the rest is read:
    # the character at the end, which starts no YAML token, is never reached.
    with pytest.raises(Refused, match=f"^velk.yaml nests lists or maps more than {MAX_DEPTH} "
                                      r"levels deep \(line \d+\)$"):
        parse_spec((text + "\n@").encode())
    # As deep as allowed is fine.
    assert parse_spec(("run: x\nk: " + "[" * (MAX_DEPTH - 1) + "]" * (MAX_DEPTH - 1)).encode()) \
        == ("x", {})


def test_the_file_itself(tmp_path):
    spec = tmp_path / "velk.yaml"
    cases = [("missing", None, "no velk.yaml at the top of the archive"),
             ("a directory", "dir", "velk.yaml at the top of the archive is not a regular file"),
             ("a link", "link", "velk.yaml at the top of the archive is not a regular file"),
             ("too large", b"#" * (MAX_SPEC + 1), f"velk.yaml is larger than {MAX_SPEC} bytes")]
    for case, content, why in cases:
        if content == "dir":
            spec.mkdir()
        elif content == "link":
            (tmp_path / "real").write_text("run: x\n")
            spec.symlink_to("real")
        elif content is not None:
            spec.write_bytes(content)
        with pytest.raises(Refused, match=f"^{why}$"):
            read_spec(str(spec))
        if spec.is_dir() and not spec.is_symlink():
            spec.rmdir()
        elif spec.exists() or spec.is_symlink():
            spec.unlink()
    spec.write_text("run: \"./app \\e[2J\"\nenv: {B: '2', A: '1'}\n")
    assert read_spec(str(spec)) == ("./app \x1b[2J", {"A": "1", "B": "2"},
                                    ["velk.yaml: run: ./app \\x1b[2J", "velk.yaml: env: A, B"])
