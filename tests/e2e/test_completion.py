"""Shell completion: the bash and zsh scripts the build writes next to the
binary (completions/), loaded into a real shell and asked to complete."""

import re
import shutil
import subprocess

import pytest

from conftest import BIN
from texts import COMMANDS

COMPLETIONS = BIN.parent / "completions"
BASH_SCRIPT = COMPLETIONS / "zvelkctl.bash"
ZSH_SCRIPT = COMPLETIONS / "_zvelkctl"

# Loads the script, sets the words as bash would and prints what the
# completion function offers, one per line. $1: COMP_WORDBREAKS ("-": leave
# bash's own), $2: the script, then the words; the last is completed.
BASH_DRIVER = r"""
[[ $1 == - ]] || COMP_WORDBREAKS=$1
source "$2" || exit 3
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
_zvelkctl || exit 4
for word in "${COMPREPLY[@]}"; do
  printf '%s\n' "$word"
done
"""

ALL_COMMANDS = sorted([*COMMANDS, "help"])
ROOT_FLAGS = ["--config", "--help", "-h", "--local", "--update", "-u", "--version", "-v"]


@pytest.fixture
def tree(workdir):
    """A working directory with directories src/ and srv/ and files
    app.json and sample.txt."""
    (workdir / "src").mkdir()
    (workdir / "srv").mkdir()
    (workdir / "app.json").write_text("{}")
    (workdir / "sample.txt").write_text("x")
    return workdir


def bash_complete(words, cwd, wordbreaks="-"):
    assert BASH_SCRIPT.is_file(), f"no {BASH_SCRIPT}: build the completions target"
    proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, "driver",
                           wordbreaks, str(BASH_SCRIPT), *words],
                          capture_output=True, text=True, cwd=cwd, timeout=20)
    assert (proc.returncode, proc.stderr) == (0, ""), proc
    return sorted(proc.stdout.splitlines())


# (words typed, the last being completed; what is offered)
BASH_CASES = [
    (["zvelkctl", "re"], ["reg", "resize", "restart"]),
    (["zvelkctl", ""], ALL_COMMANDS),
    (["zvelkctl", "build", "--f"], ["--folder"]),
    (["zvelkctl", "-"], ROOT_FLAGS),
    # Persistent flags are inherited, the root's own are not.
    (["zvelkctl", "build", "-"],
     ["--config", "--description", "-d", "--folder", "-f", "--help", "-h", "--local"]),
    # Flags may come anywhere: before the command and after its arguments.
    (["zvelkctl", "--local", "build", "my-app", "--f"], ["--folder"]),
    # A directory flag completes directories, a file flag files too.
    (["zvelkctl", "build", "--folder", ""], ["src", "srv"]),
    (["zvelkctl", "build", "-f", "s"], ["src", "srv"]),
    (["zvelkctl", "build", "--config", ""], ["app.json", "sample.txt", "src", "srv"]),
    (["zvelkctl", "--config", "a"], ["app.json"]),
    # "--name=value" as bash splits it at "=" ...
    (["zvelkctl", "build", "--folder", "=", "sr"], ["src", "srv"]),
    (["zvelkctl", "build", "--folder", "="], ["src", "srv"]),
    # ... and a run of shorthands whose last flag takes the next word.
    (["zvelkctl", "log", "-bv", ""], []),
    (["zvelkctl", "env", "-lv", ""], []),
    # Values that name no file complete to nothing rather than to files.
    (["zvelkctl", "log", "-v", ""], []),
    (["zvelkctl", "build", "-d", ""], []),
    (["zvelkctl", "build", "my-app", ""], []),
    # A bool flag takes no value, so the next word is a command; so is the
    # word after a flag's value.
    (["zvelkctl", "--local", "ver"], ["version", "versions"]),
    (["zvelkctl", "--config", "hosts.json", "chm"], ["chmode"]),
    # Once a word names no command, later words are no commands either.
    (["zvelkctl", "build", "my-app", "li"], []),
    # After "--" nothing is a flag.
    (["zvelkctl", "build", "--", "--f"], []),
    # The help command completes command names.
    (["zvelkctl", "help", "bu"], ["build", "buildlog"]),
    (["zvelkctl", "help", "build", ""], []),
    (["zvelkctl", "--local", "help", "--config", "x", "lo"], ["log", "login"]),
]


@pytest.mark.parametrize("words,expected", BASH_CASES, ids=lambda v: repr(v))
def test_bash_completes(tree, words, expected):
    assert bash_complete(words, tree) == sorted(expected)


def test_bash_value_after_equals_keeps_the_flag_when_not_split(tree):
    # Without "=" among COMP_WORDBREAKS, the whole word is replaced.
    words = ["zvelkctl", "build", "--folder=sr"]
    assert bash_complete(words, tree, wordbreaks=" \t\n") == ["--folder=src", "--folder=srv"]


def test_bash_offers_every_flag_that_the_man_pages_list(tree):
    """Each command's flags in the completion are those its man page lists
    (own and inherited), as the build wrote the pages."""
    mismatches = {}
    for cmd in [None, *COMMANDS]:
        page = (BIN.parent / "man3" / (f"zvelkctl-{cmd}.3" if cmd else "zvelkctl.3")).read_text()
        # Option tags: \fB\-d\fP, \fB\-\-description\fP \fIstring\fP
        tags = [line for line in page.splitlines() if line.startswith("\\fB\\-")]
        want = {m.replace("\\-", "-") for t in tags for m in re.findall(r"\\fB((?:\\-)+\w+)\\fP", t)}
        got = set(bash_complete(["zvelkctl", *([cmd] if cmd else []), "-"], tree))
        if got != want or not want:
            mismatches[cmd] = (sorted(got - want), sorted(want - got))
    assert mismatches == {}


# Drives an interactive zsh on a pseudo-terminal: compadd is wrapped so that
# every candidate that matches what was typed is logged, each line is typed
# with a Tab and then wiped. $1: dir holding _zvelkctl, $2: log file, then
# the lines.
ZSH_DRIVER = r"""
zmodload zsh/zpty || exit 3
dir=$1 out=$2
shift 2
zpty z zsh -f -i
zpty -w z "PROMPT='' RPROMPT=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'compadd() { local -a hits; builtin compadd -O hits "$@"; print -rl -- $hits >>'${(q)out}'; builtin compadd "$@"; }'
zpty -w z 'zvelkctl() { :; }'
for line in "$@"; do
  zpty -w z "print -r -- ${(q):-=== $line} >>${(q)out}"
  zpty -n -w z "$line"$'\t'
  zpty -n -w z $'\C-a\C-k'
done
zpty -w z 'print END-OF-RUN'
zpty -r z seen '*END-OF-RUN*END-OF-RUN*'
zpty -d z
"""

# (line typed before the Tab, what is offered)
ZSH_CASES = [
    ("zvelkctl re", ["reg", "resize", "restart"]),
    ("zvelkctl build --f", ["--folder"]),
    ("zvelkctl build --folder ", ["src", "srv"]),
    ("zvelkctl --local build my-app -f s", ["src", "srv"]),
    ("zvelkctl build --config a", ["app.json"]),
    ("zvelkctl log -v ", []),
    ("zvelkctl help bu", ["build", "buildlog"]),
]


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
def test_zsh_completes(tree, workspace):
    assert ZSH_SCRIPT.is_file(), f"no {ZSH_SCRIPT}: build the completions target"
    log = workspace.root / "zsh-completions.log"
    lines = [line for line, _ in ZSH_CASES]
    proc = subprocess.run(["zsh", "-f", "-c", ZSH_DRIVER, "driver", str(COMPLETIONS), str(log),
                           *lines], capture_output=True, text=True, cwd=tree, timeout=60)
    assert proc.returncode == 0, proc
    offered, current = {}, None
    for entry in log.read_text().splitlines():
        if entry.startswith("=== "):
            current = offered.setdefault(entry[4:], set())
        elif entry:
            current.add(entry)
    assert offered == {line: set(want) for line, want in ZSH_CASES}
