"""The command shell: help and usage texts, version line, command lookup,
parser errors, usage errors of every command, and the order of argument
checks against login and host-table setup."""

import ctypes
import os
import re
from datetime import timedelta

import pytest

from conftest import VERSION_LINE, login_keys, now_in, stamp_time, unstamp
from texts import (GLOBAL_FLAGS, MISSING_APP, MORE_THAN_ONE, ROOT_HELP, ROOT_USAGE,
                   login_hint, usage_error)

# --------------------------------------------------------------------------
# Help texts


@pytest.mark.parametrize("args", [[], ["-h"], ["--help"], ["help"]], ids=repr)
def test_root_help(run, platform, args):
    r = run(args)
    assert (r.rc, r.err) == (0, "")
    assert r.out == ROOT_HELP
    assert platform.requests == []


# Commands whose long text is fixed: the whole help is compared. `None` as
# the description: the long text is not fixed, so only what follows it is.
HELP = {
    "reg": ("After creating an velk app with this command, you can build an velk app, and provide service via this app.", """\
Usage:
  zvelkctl reg <app> [flags]

Flags:
  -d, --description string   Description of this app.
  -h, --help                 help for reg
  -m, --mode int             velk app mode. 0:  public, 1: protected, 2: private(default). (default 2)
  -u, --unregister           Unregister this velk app.
"""),
    "unreg": ("""\
Delete a specified velk app you create. This operation is irrevocable!
WARNING: This command has been deprecated and you can use `zvelkctl reg <app> -u` instead. Enter `zvelkctl help reg` for more details.""", """\
Usage:
  zvelkctl unreg <app> [flags]

Flags:
  -h, --help   help for unreg
"""),
    "list": ("Print all of velk apps user has been created.", """\
Usage:
  zvelkctl list [flags]

Flags:
  -h, --help   help for list
"""),
    "info": ("""\
Print the velk app details. Example:
        Velk name:       <your velk app name>
        Owner:           <owner info>
        Version:         <current version>
        Access mode:     <ACL mode>
        Access method:   <access method>
        Access url:      <access url>
        Description:     <description of your velk app>
        Create time:     <created time>
        Instance num:    <how many instances it currently has>
        Max instanceNum: <how many instances you can create>
        Flavor:          <velk app flavor>
        Environments:    <its env info>
        Access list:     <access list>""", """\
Usage:
  zvelkctl info <app> [<app> ...] [flags]

Flags:
  -h, --help   help for info
"""),
    "chmode": ("""\
Change ACL mode of velk. Currently there are 3 ACL modes for an velk app.
    0: public - means anybody can access this velk app
    1: protected - means others can request access permission to this velk app, run 'zvelkctl help apply' for more details
    2: private - means only the create self can access this velk app.""", """\
Usage:
  zvelkctl chmode <app> [flags]

Flags:
  -h, --help       help for chmode
  -m, --mode int   velk app ACL mode. 0:  public, 1: protected, 2: private (default 1)
"""),
    "chdesc": ("Update velk app's description, you can also change any of its versions description via -v/--version flag.", """\
Usage:
  zvelkctl chdesc <app> [flags]

Flags:
  -d, --description string   Description of the velk.
  -h, --help                 help for chdesc
  -v, --version int          Version of velk app you want to change its description. If this flag is not set, the velk app's description will be changed. With a valid version, it will change description of the specified version.
"""),
    "env": ("""\
Print, set, or delete the velk app environment variables.
    * List existing environment variables:
        zvelkctl env <app>

    * Create or update a environment variable:
        zvelkctl env <app> -s -va1=A1
    or
        zvelkctl env <app> -s -v=a1=A1
    or
        zvelkctl env <app> -s --variable=a1=A1

    * Delete a environment variable
        zvelkctl env <app> -d -v=var1""", """\
Usage:
  zvelkctl env <app> [flags]

Flags:
  -d, --delete            Delete an environment variable of this velk app.  If -l/--list or -s/--set flags specified, this flag would be ignored.
  -h, --help              help for env
  -l, --list              List environment variables of this velk app.
  -s, --set               Create or update an environment variables of this velk app. If -l/--list flag specified, this flag would be ignored.
  -v, --variable string   key/value pair of environment variable to set, for delete operation, the value part will be ignored.
"""),
    "login": ("""\
You can login with user and password with:
    zvelkctl -u <email> -p <password>
also, you can login with Access Key and Secret Key:
    zvelkctl -u <access key> -p <secret key>
If you don't provide necessory credentials, a command-line prompt will show for you to enter your username(access key) and password(secret key).""", """\
Usage:
  zvelkctl login [flags]

Flags:
  -h, --help              help for login
  -p, --password string   Your password or secret key.
  -u, --username string   Your username or access key
"""),
    "gen": ("Generate man pages in current directory.", """\
Usage:
  zvelkctl gen [flags]

Flags:
  -h, --help   help for gen
  -m, --man    Generate man pages, man pages for all of commands will be generated under current directory, you should move it to your OS's man pages directory.
"""),
    "build": (None, """\
Usage:
  zvelkctl build <app> [flags]

Flags:
  -d, --description string   Description of this app.
  -f, --folder string        The tar file folder. (default ".")
  -h, --help                 help for build
"""),
    "log": (None, """\
Usage:
  zvelkctl log <app> [flags]

Flags:
  -b, --build            Get the build log, default false gets the run log.
  -d, --duraton string   Run log duration of app (no longer than 1 hour), format: [<duration><unit>], <duration> is a number, <unit> accepts m, h or empty(means m). e.g. 10m, 0.5h, 30 (default "5m")
  -f, --follow           Following log of app, default false
  -h, --help             help for log
  -s, --start string     Run log start time of app, format: [<year><mont><day>hour><min>]. e.g. 201410261411.
  -v, --version int      Version of app
"""),
    "resize": (None, """\
Usage:
  zvelkctl resize <app> [flags]

Flags:
  -h, --help      help for resize
  -n, --num int   The num of the velk instance. (default 1)
"""),
    "start": (None, """\
Usage:
  zvelkctl start <app> [flags]

Flags:
  -h, --help           help for start
  -i, --index int      Index of the velk app to start, if -r/--range parameter supplied, this parameter would be ignored.
  -r, --range string   Range of instances to start, in this format: <start>:<end>
"""),
    "version": (None, """\
Usage:
  zvelkctl version <app> [flags]

Flags:
  -c, --change        Change version for the velk app, the version to switch to is provided by -v/--version parameter.
  -h, --help          help for version
  -l, --list          List all of versions or one version of the velk app, if -v/--version not supplied, it will print all versions by default.
  -r, --remove        Remove versions of the velk app, the version to remove is provided by -v/--version parameter.
  -v, --version int   Supply version to list, switch to, or remove.
"""),
    "versions": (None, """\
Usage:
  zvelkctl versions <app> [-v <version>] [flags]

Flags:
  -h, --help          help for versions
  -v, --version int   Supply version to list, switch to, or remove.
"""),
}


@pytest.mark.parametrize("cmd", list(HELP))
def test_command_help(run, platform, cmd):
    """`help <cmd>`, `<cmd> -h` and `<cmd> --help` print the same help."""
    desc, usage = HELP[cmd]
    usage += GLOBAL_FLAGS
    results = [run(["help", cmd]), run([cmd, "-h"]), run([cmd, "--help"])]
    for r in results:
        assert (r.rc, r.err) == (0, ""), r
    assert results[0].out == results[1].out == results[2].out
    out = results[0].out
    if desc is not None:
        assert out == desc + "\n\n" + usage
    else:
        head, sep, tail = out.partition("\n\nUsage:\n")
        assert sep and "Usage:\n" + tail == usage
        assert head and head == head.strip()
    assert platform.requests == []


def test_log_help_shows_the_three_forms(run):
    out = run(["log", "-h"]).out
    for form in ("zvelkctl log <app> -s <start> -d <duration>",
                 "zvelkctl log <app> -f -v <version>",
                 "zvelkctl log <app> -b -v <version>"):
        assert form in out.partition("\n\nUsage:")[0]


def test_help_flag_wins_over_arguments_and_other_flags(run, platform, home):
    r = run(["reg", "a", "b", "-m", "0", "-h"])
    assert (r.rc, r.err) == (0, "")
    assert r.out == HELP["reg"][0] + "\n\n" + HELP["reg"][1] + GLOBAL_FLAGS
    assert platform.requests == []


@pytest.mark.parametrize("args,topic", [
    (["help", "nosuch"], "[`nosuch`]"),
    (["help", "nosuch", "more"], "[`nosuch` `more`]"),
])
def test_help_unknown_topic(run, args, topic):
    r = run(args)
    assert (r.rc, r.out) == (0, "")
    assert r.err == f"Unknown help topic {topic}." + ROOT_USAGE


# --------------------------------------------------------------------------
# Version line and root flags


@pytest.mark.parametrize("args", [["-v"], ["--version"], ["--local", "-v"]], ids=repr)
def test_version_line(run, platform, args):
    r = run(args)
    assert (r.rc, r.out, r.err) == (0, VERSION_LINE, "")
    assert platform.requests == []


def test_update_wins_over_version(run, platform):
    platform.site.on("GET", "/zvelkctl-linux-386?stat", json={"hash": "not-this-binary"})
    r = run(["-u", "-v"], input="n\n")
    assert (r.rc, r.err) == (0, "")
    assert r.out == ("Checking updates...\nNew version available\n"
                     "Are you sure to download the latest version of zvelkctl? (Y/n) ")
    assert [q.target for q in platform.requests] == ["/zvelkctl-linux-386?stat"]


# --------------------------------------------------------------------------
# Command lookup and parser errors: one log line on stderr, exit 1.


@pytest.mark.parametrize("word,suggestions", [
    ("lisst", ["list"]),
    ("lst", ["list", "log"]),
    ("LIST", ["list"]),
    ("stat", ["start", "state", "stop"]),
    ("ch", ["chdesc", "chflavor", "chmode", "chver"]),
    ("ver", ["chver", "gen", "reg", "version", "versions"]),
    ("xyzzy", []),
])
def test_unknown_command_with_suggestions(run, platform, word, suggestions):
    r = run([word])
    assert (r.rc, r.out) == (1, "")
    want = f'unknown command "{word}" for "zvelkctl"'
    if suggestions:
        want += "\n\nDid you mean this?\n" + "".join(f"\t{s}\n" for s in suggestions)
    else:
        want += "\n"
    assert unstamp(r.err) == want
    assert platform.requests == []


def test_unknown_command_is_quoted_with_escapes(run):
    r = run(['a"b\\c'])
    assert r.rc == 1
    assert unstamp(r.err) == 'unknown command "a\\"b\\\\c" for "zvelkctl"\n'


@pytest.mark.parametrize("args,message", [
    (["list", "-v"], "unknown shorthand flag: 'v' in -v"),
    (["list", "-u"], "unknown shorthand flag: 'u' in -u"),
    (["reg", "a", "-x"], "unknown shorthand flag: 'x' in -x"),
])
def test_root_only_and_unknown_shorthand_flags(run, platform, args, message):
    r = run(args)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == message + "\n"
    assert platform.requests == []


@pytest.mark.parametrize("args", [
    ["list", "--nosuch"],
    ["resize", "a", "-n"],
    ["resize", "a", "-n", "many"],
    ["list", "--config"],
], ids=" ".join)
def test_other_flag_errors_are_one_log_line_without_usage(run, platform, args):
    r = run(args)
    assert (r.rc, r.out) == (1, "")
    text = unstamp(r.err)
    assert text.count("\n") == 1 and text.endswith("\n") and "Usage" not in text
    assert platform.requests == []


@pytest.mark.parametrize("tz,offset", [
    ("UTC", timedelta(0)),
    ("XYZ-05:30", timedelta(hours=5, minutes=30)),
    ("ABC+07", timedelta(hours=-7)),
])
def test_error_line_carries_local_date_and_time(run, tz, offset):
    r = run(["nosuch"], env_extra={"TZ": tz})
    assert r.rc == 1
    delta = abs(stamp_time(r.err) - now_in(offset))
    assert delta < timedelta(minutes=2), f"prefix {r.err[:19]!r} is not local time in {tz}"


# --------------------------------------------------------------------------
# Usage errors found before any login or network use (HOME has no login).

NO_LOGIN_CHECKS = [
    (["reg"], "reg", MISSING_APP),
    (["reg", "-u"], "reg", MISSING_APP),
    (["unreg"], "unreg", MISSING_APP),
    (["info"], "info", MISSING_APP),
    (["apply"], "apply", MISSING_APP),
    (["apply", "-u"], "apply", MISSING_APP),
    (["unapply"], "unapply", MISSING_APP),
    (["env"], "env", MISSING_APP),
    (["env", "a", "b"], "env", MORE_THAN_ONE),
    (["env", "a", "b", "-s", "-v", "k=v"], "env", MORE_THAN_ONE),
    (["chdesc"], "chdesc", MISSING_APP),
    (["chdesc", "a"], "chdesc",
     "Missing description to update, please provide it with -d/--description flag."),
    (["chdesc", "a", "-v", "3"], "chdesc",
     "Missing description to update, please provide it with -d/--description flag."),
    (["chmode"], "chmode", MISSING_APP),
    (["chmode", "a", "-m", "3"], "chmode",
     "Please provide the ACL mode index, only 0, 1, or 2 can be accepted.\n0: public\n1: protected\n2: private\n"),
    (["chmode", "a", "-m", "-1"], "chmode",
     "Please provide the ACL mode index, only 0, 1, or 2 can be accepted.\n0: public\n1: protected\n2: private\n"),
    (["chflavor"], "chflavor", MISSING_APP),
    (["build"], "build", MISSING_APP),
    (["build", "a", "b"], "build", MORE_THAN_ONE),
    (["build", "a", "b", "-f", "/nonexistent"], "build", MORE_THAN_ONE),
    (["version"], "version", MISSING_APP),
    (["version", "-c", "-v", "2"], "version", MISSING_APP),
    (["versions"], "versions", MISSING_APP),
    (["chver"], "chver", MISSING_APP),
    (["rmversion"], "rmversion", MISSING_APP),
    (["buildlog"], "buildlog", MISSING_APP),
    (["buildlog", "a", "b"], "buildlog", MORE_THAN_ONE),
    (["resize"], "resize", MISSING_APP),
    (["resize", "a", "b"], "resize", MORE_THAN_ONE),
    (["resize", "a", "-n", "-1"], "resize",
     "The number of instances should be larger than or equal to 0, 0 means to remove all running instances of this velk app."),
    (["start"], "start", MISSING_APP),
    (["start", "a", "b"], "start", MORE_THAN_ONE),
    (["stop"], "stop", MISSING_APP),
    (["stop", "a", "b", "-i", "1"], "stop", MORE_THAN_ONE),
    (["restart"], "restart", MISSING_APP),
    (["upgrade"], "upgrade", MISSING_APP),
    (["state"], "state", MISSING_APP),
    (["state", "a", "b"], "state", MORE_THAN_ONE),
    (["log"], "log", MISSING_APP),
    (["log", "a", "b"], "log", MORE_THAN_ONE),
    (["log", "a", "b", "-b", "-v", "1"], "log", MORE_THAN_ONE),
]


@pytest.mark.parametrize("args,cmd,message", NO_LOGIN_CHECKS, ids=lambda v: " ".join(v) if isinstance(v, list) else "")
def test_usage_error_before_login(run, platform, args, cmd, message):
    r = run(["--config", platform.hosts_file, *args])
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == usage_error(cmd, message)
    assert platform.requests == []


@pytest.mark.parametrize("args", [
    ["--local", "reg"], ["reg", "--local"], ["--config", "/nonexistent.json", "reg"],
    ["reg", "--config=/nonexistent.json", "--local"],
], ids=" ".join)
def test_root_flags_before_or_after_the_command(run, args):
    r = run(args)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == usage_error("reg", MISSING_APP)


def test_zvelkctl_reg_missing_name_exact_text(run):
    r = run(["reg"])
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == (
        "Missing velk app name, run `zvelkctl list` to find one.\n"
        "See 'zvelkctl reg --help'.\n\n"
        "Usage:  zvelkctl reg <app>\n\n"
        "Create an velk app within your Tolva account.\n")


# --------------------------------------------------------------------------
# Checks made after the saved login is restored but before any request:
# a key pair is saved, so nothing needs the network.

LOGGED_IN_USAGE_CHECKS = [
    (["start", "a", "-r", "5:2"], "start",
     "Start index cannot be larger than end index, please switch them."),
    (["start", "a", "-r", "1-3"], "start",
     "Invalid range format supplied, it should be in format: -r<start>:<end>"),
    (["stop", "a", "-r", "1:2:3"], "stop",
     "Invalid range format supplied, it should be in format: -r<start>:<end>"),
    (["state", "a", "-r", "1"], "state",
     "Invalid range format supplied, it should be in format: -r<start>:<end>"),
    (["start", "a", "-r", "a:3"], "start", "Start/end of range should be integer."),
    (["upgrade", "a", "-r", "1:"], "upgrade", "Start/end of range should be integer."),
    (["restart", "a", "-r", " 1:2"], "restart", "Start/end of range should be integer."),
    (["start", "a", "-i", "-1"], "start", "Index of instance invalid, it should be larger than 0."),
    (["restart", "a", "-i", "-5"], "restart",
     "Index of instance invalid, it should be larger than 0."),
    (["stop", "a", "-i", "2", "-r", "3:1"], "stop",
     "Start index cannot be larger than end index, please switch them."),
    (["version", "a", "-c"], "version",
     "Invalid version provided, please provide a version number with -v/--version."),
    (["version", "a", "-r"], "version",
     "Invalid version provided, please provide a version number with -v/--version."),
    (["chver", "a"], "chver", "Please provide a version number to switch to by -c/--change."),
    (["chver", "a", "-c", "-1"], "chver",
     "Please provide a valid version number to switch to, version number must larger than 0."),
    (["chver", "a", "b", "-c", "1"], "chver",
     "Please provide one velk app in order to change its version."),
    (["buildlog", "a"], "buildlog",
     "You did not provide a version number or the version number is invalid."),
    (["buildlog", "a", "-v", "-1"], "buildlog",
     "Invalid version number. Version number should be larger than 0."),
    (["log", "a", "-b"], "log",
     "Invalid version provided, please provide a version number with -v/--version."),
    (["log", "a", "-b", "-f", "-s", "x", "-d", "y"], "log",
     "Invalid version provided, please provide a version number with -v/--version."),
    (["log", "a", "-b", "-v", "-1"], "log",
     "Invalid version number. Version number should be larger than 0."),
    (["pushimage"], "pushimage", MISSING_APP),
    (["pushimage", "a"], "pushimage", "Missing docker image name, run `docker images` to find one."),
    (["pushimage", "a", "b", "c"], "pushimage",
     "Missing docker image name, run `docker images` to find one."),
]

LOGGED_IN_PLAIN_ERRORS = [
    (["version", "a", "-c", "-v", "-1"],
     "Please provide a valid version number to switch to, version number must be larger than 0."),
    (["version", "a", "-r", "-v", "-2"],
     "Please provide a valid version number, version must be larger than 0."),
    (["version", "a", "b", "-c", "-v", "1"], "You can only change one velk app version at a time."),
    (["version", "a", "b", "-c", "-r", "-v", "1"],
     "You can only change one velk app version at a time."),
    (["version", "a", "b", "-r", "-v", "1"],
     "Please provide one velk app in order to change its version."),
    (["version", "a", "b", "-r"], "Please provide one velk app in order to change its version."),
    (["env", "a", "-s"], "No variable pair found, please supply it with -v/--variable flag."),
    (["env", "a", "-d"], "No variable pair found, please supply it with -v/--variable flag."),
    (["env", "a", "-s", "-v", "a1"],
     "The environment variable is invalid, please run `zvelkctl help env` for help."),
    (["log", "a", "-d", "abc"], "Invalid duration format."),
    (["log", "a", "-d", "10x"], "Invalid duration format."),
    (["log", "a", "-d", "61m"], "Duration shouldn't longer than 1 hour."),
    (["log", "a", "-d", "2h"], "Duration shouldn't longer than 1 hour."),
    (["log", "a", "-d", "61"], "Duration shouldn't longer than 1 hour."),
    (["log", "a", "-s", "20141026141"], "Invalid from time format."),
    (["log", "a", "-s", "201413261411"], "Invalid from time format."),
    (["log", "a", "-s", "201402301200"], "Invalid from time format."),
    (["log", "a", "-s", "201410262411"], "Invalid from time format."),
    (["log", "a", "-s", "bad", "-d", "abc"], "Invalid duration format."),
    (["log", "a", "-s", "201410261411", "-d", "90m"], "Duration shouldn't longer than 1 hour."),
]


@pytest.fixture
def keys_saved(home):
    login_keys(home, "AK-e2e-shell", "SK-e2e-shell-secret")


def _ids(v):
    return " ".join(v) if isinstance(v, list) else ""


@pytest.mark.parametrize("args,cmd,message", LOGGED_IN_USAGE_CHECKS, ids=_ids)
def test_usage_error_after_login_restore(run, platform, keys_saved, args, cmd, message):
    r = run(["--config", platform.hosts_file, *args])
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == usage_error(cmd, message)
    assert platform.requests == []


@pytest.mark.parametrize("args,message", LOGGED_IN_PLAIN_ERRORS, ids=_ids)
def test_local_error_without_usage(run, platform, keys_saved, args, message):
    r = run(["--config", platform.hosts_file, *args])
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == message + "\n"
    assert platform.requests == []


# --------------------------------------------------------------------------
# Login restore and host table, as every hub command meets them.


@pytest.mark.parametrize("args", [
    ["list"], ["list", "extra"], ["reg", "a"], ["info", "a"], ["chdesc", "a", "-d", "x"],
    ["env", "a"], ["version", "a"], ["rmversion", "a", "1"], ["resize", "a"],
    ["start", "a", "-r", "5:2"], ["log", "a"], ["log", "a", "-d", "abc"],
    ["log", "a", "-b", "-v", "1"], ["pushimage"], ["pushimage", "a", "b"], ["unreg", "a"],
    ["apply", "a"], ["build", "a", "-f", "/nonexistent"],
], ids=" ".join)
def test_without_login_the_hint_ends_the_command(run, platform, home, args):
    r = run(["--config", platform.hosts_file, *args])
    assert (r.rc, r.err) == (255, "")
    assert r.out == login_hint(home)
    assert platform.requests == []


@pytest.mark.parametrize("logged_in", [False, True])
def test_hosts_file_without_velkhub(run, platform, home, workspace, logged_in):
    if logged_in:
        login_keys(home, "AK-e2e-shell", "SK-e2e-shell-secret")
    hosts = platform.write_hosts(workspace.root / "nohub.json", omit=("velkhub",))
    r = run(["--config", hosts, "list"])
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == "velkhub service not found!\n"
    assert platform.requests == []


def base_url_refusal(key):
    return (f'the host table\'s "{key}" entry has a query or a fragment, which a base URL '
            "cannot have")


@pytest.mark.parametrize("key,suffix,args", [
    ("velkhub", "?x=1", ["list"]),
    ("velkhub", "#part", ["info", "myapp"]),
    ("velklog", "?x=1", ["log", "myapp"]),
], ids=["velkhub-query", "velkhub-fragment", "velklog-query"])
def test_hosts_file_base_url_with_a_query_is_refused(run, platform, workspace, keys_saved, key,
                                                     suffix, args):
    # Appending "/velks" would otherwise send GET /v1/velk?x=1/velks.
    table = platform.hosts()
    hosts = platform.write_hosts(workspace.root / "query.json", **{key: table[key] + suffix})
    r = run(["--config", hosts, *args])
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == base_url_refusal(key) + "\n"
    assert platform.requests == []


def test_hosts_file_acc_entry_with_a_query_is_refused_at_login(run, platform, workspace):
    table = platform.hosts()
    hosts = platform.write_hosts(workspace.root / "query.json", acc=table["acc"] + "?x=1")
    r = run(["--config", hosts, "login", "me@example.com", "pw-e2e-shell"])
    assert (r.rc, r.err) == (255, "")
    assert r.out == f"LoginByPassword failed: 0 -  ==> {base_url_refusal('acc')}\n"
    assert platform.requests == []


def test_config_wins_over_local(run, platform, keys_saved):
    platform.hub.on("GET", "/velks", json=["alpha", "beta"])
    r = run(["--local", "--config", platform.hosts_file, "list"])
    assert (r.rc, r.out, r.err) == (0, "alpha\nbeta\n", "")
    [req] = platform.requests
    assert (req.service, req.method, req.target) == ("hub", "GET", "/v1/velk/velks")


FATAL_RE = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \[FATAL\] \S+:\d+: .+\n")


@pytest.mark.parametrize("content", [None, "", "not json", "[1, 2]", '{"velkhub": 5}',
                                     '{"velkhub": ["http://x"]}'],
                         ids=["missing", "empty", "garbage", "array", "number", "list"])
def test_unusable_hosts_file_is_fatal(run, platform, workspace, keys_saved, content):
    path = workspace.root / "bad-hosts.json"
    if content is not None:
        path.write_text(content)
    r = run(["--config", path, "list"])
    assert (r.rc, r.out) == (1, "")
    assert FATAL_RE.fullmatch(r.err), r.err
    assert platform.requests == []


# --------------------------------------------------------------------------
# A build made without the platform's addresses says so when one of its own
# hosts under ".invalid" cannot be resolved; hosts a user names never get it.

HOSTS_HINT = ("This build has no platform address: use --local for the local platform, or "
              "--config FILE for a hosts file.")
CLONE_NEWNET = 0x40000000
UNRESOLVED_RE = re.compile(r"Could not resolve host: (\S+)")


def offline():
    """A network namespace of the run's own with nothing in it: no name
    resolves, and no query leaves the machine."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare")


needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="a network namespace needs root")
ENV_KEYS = {"ZVELK_ACCESS_KEY": "AK-e2e-hint", "ZVELK_SECRET_KEY": "sk-e2e-hint-secret"}


@needs_root
@pytest.mark.parametrize("args,env,stream,rc", [
    (["list"], ENV_KEYS, "err", 1),
    (["login", "user@example.com", "pw-e2e-hint"], {}, "out", 255),
    (["-u"], {"ZVELK_HOSTING_SITE": None}, "err", 1),
], ids=["hub", "token-endpoint", "update-site"])
def test_built_in_placeholder_hosts_get_a_hint(run, platform, args, env, stream, rc):
    r = run(args, env_extra=env, preexec_fn=offline)
    text = r.out if stream == "out" else r.err
    m = UNRESOLVED_RE.search(text)
    assert r.rc == rc and m, r
    if not m.group(1).endswith(".invalid"):
        pytest.skip("this build names real platform hosts")
    assert text.endswith("\n" + HOSTS_HINT + "\n"), r
    assert text.count(HOSTS_HINT) == 1
    assert HOSTS_HINT not in (r.err if stream == "out" else r.out)


@needs_root
@pytest.mark.parametrize("args,env", [
    (["--config", "HOSTS", "list"], ENV_KEYS),
    (["-u"], {"ZVELK_HOSTING_SITE": "http://dl.e2e.invalid/"}),
], ids=["hosts-file", "update-site-variable"])
def test_hosts_named_on_purpose_get_no_hint(run, platform, workspace, args, env):
    hosts = workspace.root / "invalid-hosts.json"
    hosts.write_text('{"velkhub": "http://hub.e2e.invalid/v1/velk"}')
    r = run([str(hosts) if a == "HOSTS" else a for a in args], env_extra=env, preexec_fn=offline)
    assert r.rc == 1 and UNRESOLVED_RE.search(r.err), r
    assert "platform address" not in r.out + r.err
