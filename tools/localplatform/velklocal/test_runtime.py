"""What an instance's environment can take."""

import pytest

from .runtime import variable_problem


@pytest.mark.parametrize("name, value, line_breaks, problem", [
    ("A_1", "x y * = $HOME", False, ""),
    ("_", "", False, ""),
    ("A", "two\nlines", True, ""),
    ("X\n*\nY", "v", False,
     r"invalid environment variable name 'X\n*\nY': letters, digits and _ only, not "
     "starting with a digit"),
    ("1A", "v", False, "invalid environment variable name '1A': letters, digits and _ only, "
                       "not starting with a digit"),
    ("A", "two\nlines", False,
     "invalid value of environment variable A: no NUL characters or line breaks"),
    ("A", "cr\r", False,
     "invalid value of environment variable A: no NUL characters or line breaks"),
    ("A", "nul\0", True,
     "invalid value of environment variable A: no NUL characters or line breaks"),
])
def test_variable_problems(name, value, line_breaks, problem):
    assert variable_problem(name, value, line_breaks) == problem
