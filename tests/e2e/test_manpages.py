"""`gen`: man pages for every command, written into the current directory."""

import os
import re
import subprocess

import pytest

from conftest import unstamp
from texts import COMMANDS, GLOBAL_FLAGS, ROOT_SHORT

PAGES = {"zvelkctl.3"} | {f"zvelkctl-{c}.3" for c in COMMANDS}
TITLE = "Tolva velk app command-line tool."

GEN_HELP = """\
Generate man pages in current directory.

Usage:
  zvelkctl gen [flags]

Flags:
  -h, --help   help for gen
  -m, --man    Generate man pages, man pages for all of commands will be generated under current directory, you should move it to your OS's man pages directory.
""" + GLOBAL_FLAGS

SUCCESS_RE = re.compile(
    r"Man pages are generated in current directory, please move them to your system's man pages location\.\n"
    r"        Usually it's '/usr/share/man/man3' for section 3\. Please refer to \S+ for more details\.\n")


def render(page):
    """The page as `man -l` shows it, without pager or line wrapping."""
    # The seccomp sandbox of man only slows these runs of trusted files down.
    env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="1000", LC_ALL="C.UTF-8",
               MAN_DISABLE_SECCOMP="1")
    env.pop("MANOPT", None)
    proc = subprocess.run(["man", "-l", str(page)], capture_output=True, text=True, env=env,
                          timeout=30)
    assert proc.returncode == 0, f"man -l {page.name}: {proc.stderr}"
    return proc.stdout


def render_fast(page):
    """The page rendered by mandoc, overstrike removed: what `render` gives,
    in a fraction of the time."""
    proc = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=1000", str(page)],
                          capture_output=True, text=True, timeout=30)
    assert proc.returncode == 0, f"mandoc {page.name}: {proc.stderr}"
    return re.sub(".\x08", "", proc.stdout)


def sections(rendered):
    """Heading -> body text (whitespace collapsed) of a rendered page."""
    result, current = {}, None
    for line in rendered.splitlines()[1:]:
        if line and not line[0].isspace():
            current = line.strip()
            result.setdefault(current, "")
        elif current is not None:
            result[current] = " ".join((result[current] + " " + line).split())
    return result


def squash(text):
    return " ".join(text.split())


def test_gen_without_man_flag_prints_its_help(run, workdir):
    r = run(["gen"])
    assert (r.rc, r.out, r.err) == (0, GEN_HELP, "")
    assert os.listdir(workdir) == []


def test_gen_writes_one_valid_page_per_command(run, workdir):
    r = run(["gen", "-m"])
    assert (r.rc, r.err) == (0, "")
    assert SUCCESS_RE.fullmatch(r.out), r.out
    assert set(os.listdir(workdir)) == PAGES

    problems = []
    for name in sorted(PAGES):
        page = workdir / name
        lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", str(page)],
                              capture_output=True, text=True, timeout=30)
        # The header's date is the month and year, which mandoc shows as
        # written but warns about: it reads only full dates.
        lint = re.sub(r"^mandoc: \S+:1:\d+: WARNING: cannot parse date, using it verbatim: "
                      r"TH (January|February|March|April|May|June|July|August|September|"
                      r"October|November|December) \d{4}\n", "", lint.stdout + lint.stderr)
        rendered = render_fast(page)
        if lint:
            problems.append(f"{name}: mandoc lint: {lint}")
        if not re.fullmatch(r'\.TH "[^"]*" "3" "[A-Z][a-z]+ \d{4}" "" ""',
                            page.read_text().splitlines()[0]):
            problems.append(f"{name}: .TH line is {page.read_text().splitlines()[0]!r}")
        cmd = name[len("zvelkctl-"):-2] if name != "zvelkctl.3" else None
        dashed = f"zvelkctl-{cmd}" if cmd else "zvelkctl"
        short = COMMANDS[cmd][1] if cmd else ROOT_SHORT
        secs = sections(rendered)
        if secs.get("NAME") != squash(f"{dashed} - {short}"):
            problems.append(f"{name}: NAME is {secs.get('NAME')!r}")
        if f"{TITLE}(3)" not in rendered.splitlines()[0]:
            problems.append(f"{name}: header is {rendered.splitlines()[0]!r}")
        inherited = "OPTIONS INHERITED FROM PARENT COMMANDS"
        if cmd and not ("--config" in secs.get(inherited, "") and "--local" in secs[inherited]):
            problems.append(f"{name}: inherited options {secs.get(inherited)!r}")
        if not cmd and inherited in secs:
            problems.append(f"{name}: the root inherits no options")
        if "--help" not in secs.get("OPTIONS", ""):
            problems.append(f"{name}: OPTIONS lack --help: {secs.get('OPTIONS')!r}")
        see_also = secs.get("SEE ALSO", "")
        if cmd and "zvelkctl(3)" not in see_also:
            problems.append(f"{name}: SEE ALSO lacks the parent page: {see_also!r}")
        for heading in ("SYNOPSIS", "DESCRIPTION", "HISTORY"):
            if heading not in secs:
                problems.append(f"{name}: no {heading} section")
    assert problems == []


@pytest.mark.parametrize("cmd", ["versions", "login"])
def test_gen_pages_render_with_man(run, workdir, cmd):
    assert run(["gen", "-m"]).rc == 0
    rendered = render(workdir / f"zvelkctl-{cmd}.3")
    assert f"{TITLE}(3)" in rendered.splitlines()[0]
    assert sections(rendered)["NAME"] == squash(f"zvelkctl-{cmd} - {COMMANDS[cmd][1]}")


def test_gen_page_contents_of_reg_and_root(run, workdir):
    assert run(["gen", "-m"]).rc == 0
    reg = sections(render(workdir / "zvelkctl-reg.3"))
    assert "zvelkctl reg <app> [flags]" in reg["SYNOPSIS"]
    assert reg["DESCRIPTION"].startswith(
        "After creating an velk app with this command, you can build an velk app")
    for flag in ("--description", "--mode", "--unregister", "--help"):
        assert flag in reg["OPTIONS"]
    assert "--config" not in reg["OPTIONS"]

    root = sections(render(workdir / "zvelkctl.3"))
    assert root["DESCRIPTION"].startswith("To create, deploy, and maintain your Tolva velk apps")
    for flag in ("--config", "--local", "--update", "--version", "--help"):
        assert flag in root["OPTIONS"]
    for cmd in COMMANDS:
        assert f"zvelkctl-{cmd}(3)" in root["SEE ALSO"]
    assert "zvelkctl-help" not in root["SEE ALSO"]

    # A command without long text describes itself with its short text.
    lst = sections(render(workdir / "zvelkctl-list.3"))
    assert lst["DESCRIPTION"] == COMMANDS["list"][1]


def test_gen_twice_replaces_the_pages(run, workdir):
    assert run(["gen", "-m"]).rc == 0
    first = {p: (workdir / p).read_bytes() for p in PAGES}
    (workdir / "zvelkctl-reg.3").write_bytes(b"stale\n" * 10000)
    (workdir / "zvelkctl.3").write_bytes(b"")
    r = run(["gen", "-m"])
    assert r.rc == 0 and SUCCESS_RE.fullmatch(r.out)
    assert set(os.listdir(workdir)) == PAGES
    assert {p: (workdir / p).read_bytes() for p in PAGES} == first


def test_gen_in_a_directory_that_cannot_be_written(run, workspace):
    # Tests run as root, so permissions would not stop the writes; a removed
    # working directory does.
    gone = workspace.root / "gone"
    gone.mkdir()

    def enter_and_remove():
        os.chdir(gone)
        os.rmdir(gone)

    r = run(["gen", "-m"], preexec_fn=enter_and_remove)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err).strip()
    assert not gone.exists()


@pytest.mark.parametrize("page", ["zvelkctl-apply.3", "zvelkctl-log.3", "zvelkctl.3"])
def test_a_folder_named_like_a_page_stops_before_any_page_is_written(run, workdir, page):
    (workdir / page).mkdir()
    r = run(["gen", "-m"])
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == f"open ./{page}: is a directory\n"
    assert os.listdir(workdir) == [page]


def test_links_and_pipes_named_like_pages_are_replaced_not_written_through(run, workdir):
    victim = workdir / "victim"
    victim.write_text("precious\n")
    os.symlink("victim", workdir / "zvelkctl-build.3")
    os.symlink(workdir / "gone", workdir / "zvelkctl-log.3")
    os.mkfifo(workdir / "zvelkctl-state.3")
    os.mkfifo(workdir / "zvelkctl.3")
    r = run(["gen", "-m"], timeout=60)
    assert (r.rc, r.err) == (0, ""), r.err
    assert SUCCESS_RE.fullmatch(r.out), r.out
    assert victim.read_text() == "precious\n"
    assert not (workdir / "gone").exists()
    assert set(os.listdir(workdir)) == PAGES | {"victim"}
    for page in PAGES:
        assert (workdir / page).is_file() and not (workdir / page).is_symlink(), page
        assert (workdir / page).read_text().startswith(f'.TH "{TITLE}" "3" '), page