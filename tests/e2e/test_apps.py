"""App commands: reg, unreg, list, info, chdesc, chmode, chflavor, apply,
unapply and env. For each: the exact output, the hub requests (method,
target, form body), usage errors, and translated and untranslated hub
errors with the request id."""

import re

import pytest

from conftest import add_secret, login_keys, unstamp
from texts import MISSING_APP, MORE_THAN_ONE, login_hint, remote_error, usage_error

AK = "AK-e2e2-apps"
SK = "sk-e2e2-apps-secret"
add_secret(SK)

HUB = "/v1/velk"
FORM = "application/x-www-form-urlencoded"

GUIDE = ("To run an velk app, you should:\n1. Deploy it via\n\t`zvelkctl build <app> -f <dir>` \n"
         "2. Set production version via\n\t`zvelkctl version <app> -c -v <version index>`\n"
         "3. Create one or more instances and run it via\n"
         "\t`zvelkctl resize <app> -n <number of instances>`.\n")

MENU_PROMPT = ("\n0. M0C1   CPU*1   Mem:512M\n1. M1C2   CPU*2   Mem:1G\n2. M2C4   CPU*4   Mem:2G\n"
               "3. M4C8   CPU*8   Mem:4G\n4. M8C12  CPU*12  Mem:8G\n\nPlease choose a flavor index: ")
FLAVOR_HINT = "Please enter a integer between 0 and 4.\n"

SUCCEED = "Succeed.\n"


@pytest.fixture
def keys(home):
    login_keys(home, AK, SK)


@pytest.fixture
def hub(run, platform, keys):
    """Runs a command against the fake hub with a key pair saved."""
    def _hub(*args, input=None, **kw):
        return run(["--config", platform.hosts_file, *args], input=input, **kw)
    return _hub


def script(platform, reqs, replies=None):
    """Answers each expected request (method, target, body) with the reply
    given for its target in `replies`, or with an empty 200."""
    for method, target, _ in reqs:
        platform.hub.on(method, target[len(HUB):], **(replies or {}).get(target, {}))


def sent(platform):
    """The hub requests as (method, target, body); every hub operation sends
    the form content type and a user agent, and all requests of a run share
    one request id."""
    reqs = platform.hub.requests
    assert [q.service for q in platform.requests] == ["hub"] * len(reqs)
    for q in reqs:
        assert q.header("Content-Type") == FORM, q
        assert q.header("User-Agent"), q
    assert len({q.header("X-Reqid") for q in reqs}) <= 1
    return [(q.method, q.target, q.body.decode()) for q in reqs]


def check(hub, platform, args, stdin, replies, out, reqs):
    script(platform, reqs, replies)
    r = hub(*args, input=stdin)
    assert (r.rc, r.err) == (0, ""), r
    assert r.out == out
    assert sent(platform) == reqs


def ids(cases):
    return [" ".join(c[0]) for c in cases]


# --------------------------------------------------------------------------
# reg, unreg


def registered(app, mode, desc=""):
    return (f"Registering velk {app}...\nVelk name:\t {app}\nAccess mode:\t {mode}\n"
            f"Description:\t {desc}\n\n")


def reg_req(body):
    return ("POST", HUB + "/velks", body)


REG_CASES = [
    # args, stdout, requests
    (["reg", "a"], registered("a", "PRIVATE") + GUIDE, [reg_req("acl_mode=2&desc=&velk=a")]),
    (["reg", "a", "b", "-m", "0", "-d", "my app"],
     registered("a", "PUBLIC", "my app") + registered("b", "PUBLIC", "my app") + GUIDE,
     [reg_req("acl_mode=0&desc=my+app&velk=a"), reg_req("acl_mode=0&desc=my+app&velk=b")]),
    (["reg", "--mode=1", "--description", "x&y=z/\u00fc~", "a_b-1"],
     registered("a_b-1", "PROTECTED", "x&y=z/\u00fc~") + GUIDE,
     [reg_req("acl_mode=1&desc=x%26y%3Dz%2F%C3%BC~&velk=a_b-1")]),
    (["reg", "a", "-m", "7"], registered("a", "UNKNOWN") + GUIDE, [reg_req("acl_mode=7&desc=&velk=a")]),
    (["reg", "a", "-m", "-1"], registered("a", "UNKNOWN") + GUIDE,
     [reg_req("acl_mode=-1&desc=&velk=a")]),
    (["reg", "-u", "a", "b"],
     "Unregistering velk a...\nUnregister velk app a succeed.\n"
     "Unregistering velk b...\nUnregister velk app b succeed.\n",
     [("DELETE", HUB + "/velks/a", ""), ("DELETE", HUB + "/velks/b", "")]),
    (["reg", "a", "--unregister", "-m", "0", "-d", "x"],
     "Unregistering velk a...\nUnregister velk app a succeed.\n",
     [("DELETE", HUB + "/velks/a", "")]),
    (["unreg", "a"], "Unregistering velk a...\nUnregister velk app 'a' succeed.\n",
     [("DELETE", HUB + "/velks/a", "")]),
    (["unreg", "a", "b"],
     "Unregistering velk a...\nUnregister velk app 'a' succeed.\n"
     "Unregistering velk b...\nUnregister velk app 'b' succeed.\n",
     [("DELETE", HUB + "/velks/a", ""), ("DELETE", HUB + "/velks/b", "")]),
]


@pytest.mark.parametrize("args,out,reqs", REG_CASES, ids=ids(REG_CASES))
def test_reg_and_unreg(hub, platform, args, out, reqs):
    check(hub, platform, args, None, {}, out, reqs)


def test_reg_stops_at_a_conflicting_name(hub, platform):
    platform.hub.on("POST", "/velks")
    platform.hub.on("POST", "/velks", status=409, json={"error": "velk name conflicted"})
    r = hub("reg", "a", "b", "c")
    assert r.rc == 1
    assert r.out == registered("a", "PRIVATE") + "Registering velk b...\n"
    assert sent(platform) == [reg_req("acl_mode=2&desc=&velk=a"), reg_req("acl_mode=2&desc=&velk=b")]
    assert unstamp(r.err) == remote_error(
        "Register velk failed: The velk app name is exist, please choose a different name then try again.",
        platform.hub.requests[0].header("X-Reqid"))


@pytest.mark.parametrize("cmd,done", [(["reg", "-u"], "Unregister velk app a succeed.\n"),
                                      (["unreg"], "Unregister velk app 'a' succeed.\n")])
def test_unregister_stops_at_the_first_failure(hub, platform, cmd, done):
    platform.hub.on("DELETE", "/velks/a")
    platform.hub.on("DELETE", "/velks/b", status=403, json={"error": "user not allowed to access"})
    r = hub(*cmd, "a", "b", "c")
    assert r.rc == 1
    assert r.out == "Unregistering velk a...\n" + done + "Unregistering velk b...\n"
    assert [t for _, t, _ in sent(platform)] == [HUB + "/velks/a", HUB + "/velks/b"]
    assert unstamp(r.err) == remote_error(
        "Unregister velk failed: User is not allowed to unregister this velk app.",
        platform.hub.requests[0].header("X-Reqid"))


# --------------------------------------------------------------------------
# list, info

FULL_RECORD = {
    "velk": "a", "owner": 4294967295, "acl_mode": 1, "acl_list": [11, 22],
    "create_time": 1476252185000000000, "method": 1, "url": "http://x.example/y", "desc": "d e",
    "duplication": 3, "quota": {"max_duplication": 10}, "version": 4,
    "flavor": {"name": "M1C2", "resource": {"cpu": 2, "mem": 1024, "net": 0, "disk": 0, "iops": 0}},
    "envs": {"LANG": "C"}, "unknown": {"x": [1]},
}

FULL_SHEET = ("*********a *********\n"
              "Velk name:\t a\n"
              "Owner:\t\t 4294967295\n"
              "Version:\t 4\n"
              "Access mode:\t PROTECTED\n"
              "Access method:\t url\n"
              "Access url:\t http://x.example/y\n"
              "Description:\t d e\n"
              "Create time:\t 2016-10-12 06:03:05 +0000 UTC\n"
              "Instance num:\t 3\n"
              "Max instanceNum: 10\n"
              "Flavor:\t M1C2\n"
              "Environments:\n"
              "\t LANG = C\n"
              "Access list:\t 11\t22\t\n"
              "\n")


def bare_sheet(banner, name, mode="PUBLIC", method="uapp"):
    """The sheet of a record that holds only its name (and modes)."""
    return (f"*********{banner} *********\nVelk name:\t {name}\nOwner:\t\t 0\nVersion:\t 0\n"
            f"Access mode:\t {mode}\nAccess method:\t {method}\nAccess url:\t \nDescription:\t \n"
            "Create time:\t 1970-01-01 00:00:00 +0000 UTC\nInstance num:\t 0\n"
            "Max instanceNum: 0\nFlavor:\t \nEnvironments:\nAccess list:\t \n\n")


def get(path):
    return ("GET", HUB + path, "")


READ_CASES = [
    # args, replies by target, stdout, requests
    (["list"], {HUB + "/velks": {"json": ["alpha", "beta", "a b"]}}, "alpha\nbeta\na b\n",
     [get("/velks")]),
    (["list", "extra", "words"], {HUB + "/velks": {"json": ["alpha"]}}, "alpha\n", [get("/velks")]),
    (["list"], {HUB + "/velks": {"json": []}}, "", [get("/velks")]),
    (["info", "a"], {HUB + "/velks/a": {"json": FULL_RECORD}}, FULL_SHEET, [get("/velks/a")]),
    (["info", "b"], {HUB + "/velks/b": {"json": {"velk": "b"}}}, bare_sheet("b", "b"),
     [get("/velks/b")]),
    (["info", "b"], {HUB + "/velks/b": {"json": {"velk": "b", "envs": {}, "acl_list": []}}},
     bare_sheet("b", "b"), [get("/velks/b")]),
    (["info", "b"], {HUB + "/velks/b": {"json": {"velk": "b", "envs": None, "acl_list": None}}},
     bare_sheet("b", "b"), [get("/velks/b")]),
    (["info", "b"], {HUB + "/velks/b": {"json": {"velk": "b", "acl_mode": 3, "method": 2}}},
     bare_sheet("b", "b", "UNKNOWN", "UNKNOWN"), [get("/velks/b")]),
    (["info", "b"], {HUB + "/velks/b": {"json": {"velk": "b", "acl_mode": 2, "method": 0}}},
     bare_sheet("b", "b", "PRIVATE", "uapp"), [get("/velks/b")]),
    (["info", "a b"], {HUB + "/velks/a%20b": {"json": {"velk": "a b"}}}, bare_sheet("a b", "a b"),
     [get("/velks/a%20b")]),
    # The banner names the argument, the sheet the record.
    (["info", "x"], {HUB + "/velks/x": {"json": {}}}, bare_sheet("x", ""), [get("/velks/x")]),
    (["info", "a", "b"], {HUB + "/velks/a": {"json": FULL_RECORD},
                          HUB + "/velks/b": {"json": {"velk": "b"}}},
     FULL_SHEET + bare_sheet("b", "b"), [get("/velks/a"), get("/velks/b")]),
]


@pytest.mark.parametrize("args,replies,out,reqs", READ_CASES, ids=ids(READ_CASES))
def test_list_and_info(hub, platform, args, replies, out, reqs):
    check(hub, platform, args, None, replies, out, reqs)


@pytest.mark.parametrize("tz,ctime,shown", [
    ("UTC", 1476252185000000000, "2016-10-12 06:03:05 +0000 UTC"),
    ("UTC", 1476252185999999999, "2016-10-12 06:03:05 +0000 UTC"),
    ("CST-8", 1476252185000000000, "2016-10-12 14:03:05 +0800 CST"),
    ("XYZ+05:30", 1476252185000000000, "2016-10-12 00:33:05 -0530 XYZ"),
    ("CST-8", 0, "1970-01-01 08:00:00 +0800 CST"),
])
def test_info_create_time_in_local_zone(hub, platform, tz, ctime, shown):
    platform.hub.on("GET", "/velks/a", json={**FULL_RECORD, "create_time": ctime})
    r = hub("info", "a", env_extra={"TZ": tz})
    assert (r.rc, r.err) == (0, "")
    assert r.out == FULL_SHEET.replace("2016-10-12 06:03:05 +0000 UTC", shown)


def test_info_lists_every_variable(hub, platform):
    envs = {"LANG": "C", "EMPTY": "", "PATH": "/bin:/usr/bin", "X": "a = b"}
    platform.hub.on("GET", "/velks/a", json={**FULL_RECORD, "envs": envs})
    r = hub("info", "a")
    assert (r.rc, r.err) == (0, "")
    head, _, rest = FULL_SHEET.partition("\t LANG = C\n")
    assert r.out.startswith(head) and r.out.endswith(rest)
    lines = r.out[len(head):len(r.out) - len(rest)].splitlines(keepends=True)
    assert sorted(lines) == sorted(f"\t {k} = {v}\n" for k, v in envs.items())


def test_info_stops_at_an_unknown_app(hub, platform):
    platform.hub.on("GET", "/velks/a", json=FULL_RECORD)
    platform.hub.on("GET", "/velks/b", status=404, json={"error": "no such velk found"})
    r = hub("info", "a", "b", "c")
    assert r.rc == 1
    assert r.out == FULL_SHEET + "*********b *********\n"
    assert sent(platform) == [get("/velks/a"), get("/velks/b")]
    assert unstamp(r.err) == remote_error(
        "Failed to get detailed info of b: Velk app not found, to list all of your velk apps, "
        "run `zvelkctl list`.", platform.hub.requests[0].header("X-Reqid"))


@pytest.mark.parametrize("record", [
    '{"velk": 5}', '{"owner": "x"}', '{"owner": -1}', '{"acl_mode": 300}', '{"acl_list": [1, "2"]}',
    '{"envs": {"A": 1}}', '{"quota": 3}', '["a"]', "not json",
], ids=repr)
def test_info_record_of_wrong_shape(hub, platform, record):
    platform.hub.on("GET", "/velks/a", body=record, content_type="application/json")
    r = hub("info", "a")
    assert r.rc == 1, r
    assert r.out == "*********a *********\n"
    lines = unstamp(r.err).splitlines()
    prefix = "Failed to get detailed info of a: "
    assert lines[0].startswith(prefix) and lines[0] != prefix, lines
    assert lines[-1] == "Request ID: " + platform.hub.requests[0].header("X-Reqid")


# --------------------------------------------------------------------------
# chdesc, chmode, chflavor

def post(path, body=""):
    return ("POST", HUB + path, body)


CHANGE_CASES = [
    # args, stdin, stdout, requests
    (["chdesc", "a", "-d", "new text"], None, SUCCEED, [post("/velks/a/desc", "desc=new+text")]),
    (["chdesc", "a", "-d", "x", "-v", "3"], None, SUCCEED,
     [post("/velks/a/version/3/desc", "desc=x")]),
    (["chdesc", "a", "-d", "x", "-v", "0"], None, SUCCEED, [post("/velks/a/desc", "desc=x")]),
    (["chdesc", "a", "-d", "x", "-v", "-1"], None, SUCCEED, [post("/velks/a/desc", "desc=x")]),
    (["chdesc", "a", "b", "--description=50% & more"], None, SUCCEED,
     [post("/velks/a/desc", "desc=50%25+%26+more")]),
    (["chmode", "a"], None, SUCCEED, [post("/velks/a/aclmode", "acl_mode=1")]),
    (["chmode", "a", "-m", "2"], None, SUCCEED, [post("/velks/a/aclmode", "acl_mode=2")]),
    (["chmode", "a", "b", "-m", "0"], None, SUCCEED, [post("/velks/a/aclmode", "acl_mode=0")]),
    (["chmode", "--mode=1", "a"], None, SUCCEED, [post("/velks/a/aclmode", "acl_mode=1")]),
    (["chflavor", "a"], "2\n", MENU_PROMPT + SUCCEED, [post("/velks/a?flavor=M2C4")]),
    (["chflavor", "a", "b"], "0\n", MENU_PROMPT + SUCCEED, [post("/velks/a?flavor=M0C1")]),
    (["chflavor", "a"], "  4\n", MENU_PROMPT + SUCCEED, [post("/velks/a?flavor=M8C12")]),
    (["chflavor", "a"], "7\n2\n", MENU_PROMPT + FLAVOR_HINT + MENU_PROMPT + SUCCEED,
     [post("/velks/a?flavor=M2C4")]),
    (["chflavor", "a"], "-1\n5\n3\n", (MENU_PROMPT + FLAVOR_HINT) * 2 + MENU_PROMPT + SUCCEED,
     [post("/velks/a?flavor=M4C8")]),
    (["chflavor", "a"], "\n1\n", MENU_PROMPT + FLAVOR_HINT + MENU_PROMPT + SUCCEED,
     [post("/velks/a?flavor=M1C2")]),
]


@pytest.mark.parametrize("args,stdin,out,reqs", CHANGE_CASES,
                         ids=[" ".join(c[0]) + (f" <<{c[1]!r}" if c[1] else "") for c in CHANGE_CASES])
def test_change_commands(hub, platform, args, stdin, out, reqs):
    check(hub, platform, args, stdin, {}, out, reqs)


REPEATED_QUESTION = re.compile("(?:%s)+" % re.escape(MENU_PROMPT + FLAVOR_HINT))


def test_chflavor_repeats_after_a_word(hub, platform):
    """How much of a rejected line is dropped is open; the question is asked
    again until a number in range comes."""
    platform.hub.on("POST", "/velks/a?flavor=M1C2")
    r = hub("chflavor", "a", input="abc\n1\n", timeout=10)
    assert (r.rc, r.err) == (0, "")
    head = r.out[:-len(MENU_PROMPT + SUCCEED)]
    assert r.out.endswith(MENU_PROMPT + SUCCEED) and REPEATED_QUESTION.fullmatch(head), r.out
    assert sent(platform) == [post("/velks/a?flavor=M1C2")]


@pytest.mark.parametrize("stdin", [None, "", "7\n", "abc", "x\ny\n"], ids=repr)
def test_chflavor_stops_at_end_of_input(hub, platform, stdin):
    r = hub("chflavor", "a", input=stdin, timeout=10)
    assert r.rc == 1, r
    # How it stops is open: it may end the prompt line or print the hint.
    assert re.fullmatch("(?:%s)*%s(?:%s|\n)?" % (re.escape(MENU_PROMPT + FLAVOR_HINT),
                                                re.escape(MENU_PROMPT), re.escape(FLAVOR_HINT)),
                        r.out), r.out
    assert unstamp(r.err).strip()
    assert platform.requests == []


def test_chflavor_asks_before_the_login_check(run, platform, home):
    r = run(["--config", platform.hosts_file, "chflavor", "a"], input="1\n")
    assert (r.rc, r.err) == (255, "")
    assert r.out == MENU_PROMPT + login_hint(home)
    assert platform.requests == []


# --------------------------------------------------------------------------
# apply, unapply

APPLY_CASES = [
    (["apply", "a", "b"],
     "Applying velk a...\nApply velk app a succeed.\nApplying velk b...\nApply velk app b succeed.\n",
     [post("/velks/a/apply"), post("/velks/b/apply")]),
    (["apply", "-u", "a", "b"],
     "Revoking velk a...\nRevoke velk app a succeed.\nRevoking velk b...\nRevoke velk app b succeed.\n",
     [post("/velks/a/unapply"), post("/velks/b/unapply")]),
    (["unapply", "a", "b"],
     "Revoking velk a...\nRevoke velk app a succeed.\nRevoking velk b...\nRevoke velk app b succeed.\n",
     [post("/velks/a/unapply"), post("/velks/b/unapply")]),
    (["apply", "a", "--unapply"], "Revoking velk a...\nRevoke velk app a succeed.\n",
     [post("/velks/a/unapply")]),
]


@pytest.mark.parametrize("args,out,reqs", APPLY_CASES, ids=ids(APPLY_CASES))
def test_apply_and_unapply(hub, platform, args, out, reqs):
    check(hub, platform, args, None, {}, out, reqs)


@pytest.mark.parametrize("ok", [True, False], ids=["success", "failure"])
def test_unapply_and_apply_u_print_the_same(hub, platform, ok):
    results = []
    for args in (["apply", "-u", "a", "b"], ["unapply", "a", "b"]):
        platform.hub.clear()
        platform.hub.on("POST", "/velks/a/unapply")
        if ok:
            platform.hub.on("POST", "/velks/b/unapply")
        else:
            platform.hub.on("POST", "/velks/b/unapply", status=404,
                            json={"error": "no such velk found"})
        r = hub(*args)
        results.append((r.rc, r.out, unstamp(r.err).rsplit("Request ID: ", 1)[0] if r.err else ""))
    assert results[0] == results[1]
    assert results[0][0] == (0 if ok else 1)


def test_apply_stops_at_the_first_failure(hub, platform):
    platform.hub.on("POST", "/velks/a/apply", status=403, json={"error": "apply not permitted"})
    r = hub("apply", "a", "b")
    assert (r.rc, r.out) == (1, "Applying velk a...\n")
    assert sent(platform) == [post("/velks/a/apply")]
    assert unstamp(r.err) == remote_error(
        "Apply velk app failed: You are not allowed to access this velk app.",
        platform.hub.requests[0].header("X-Reqid"))


# --------------------------------------------------------------------------
# env

ENV_LISTING = "Environment variables of 'a'\n\t LANG = C\n\n"


def env_req(body):
    return post("/velks/a/env", body)


ENV_CASES = [
    # args, replies, stdout, requests
    (["env", "a"], {HUB + "/velks/a": {"json": {"velk": "a", "envs": {"LANG": "C"}}}},
     ENV_LISTING, [get("/velks/a")]),
    (["env", "a", "-l", "-s", "-v", "a1=1"],
     {HUB + "/velks/a": {"json": {"velk": "a", "envs": {"LANG": "C"}}}}, ENV_LISTING,
     [get("/velks/a")]),
    (["env", "a", "-l", "-d"], {HUB + "/velks/a": {"json": {"envs": {"LANG": "C"}}}},
     ENV_LISTING, [get("/velks/a")]),
    (["env", "a", "-s", "-v", "a1=A1"], {}, SUCCEED, [env_req("key=a1&op=set&value=A1")]),
    (["env", "a", "-s", "-va1=A1"], {}, SUCCEED, [env_req("key=a1&op=set&value=A1")]),
    (["env", "a", "--set", "--variable=a1=A 1"], {}, SUCCEED,
     [env_req("key=a1&op=set&value=A+1")]),
    (["env", "a", "-s", "-v", "a1=x=y"], {}, SUCCEED, [env_req("key=a1&op=set&value=x%3Dy")]),
    (["env", "a", "-s", "-v", "a1="], {}, SUCCEED, [env_req("key=a1&op=set&value=")]),
    (["env", "a", "-s", "-v", "=v"], {}, SUCCEED, [env_req("key=&op=set&value=v")]),
    (["env", "a", "-d", "-v", "a1=whatever"], {}, SUCCEED, [env_req("key=a1&op=del&value=")]),
    (["env", "a", "-d", "-v", "a1"], {}, SUCCEED, [env_req("key=a1&op=del&value=")]),
    (["env", "a", "-s", "-d", "-v", "a1=1"], {}, SUCCEED, [env_req("key=a1&op=set&value=1")]),
]


@pytest.mark.parametrize("args,replies,out,reqs", ENV_CASES, ids=ids(ENV_CASES))
def test_env(hub, platform, args, replies, out, reqs):
    check(hub, platform, args, None, replies, out, reqs)


def test_env_lists_every_variable(hub, platform):
    envs = {"LANG": "C", "EMPTY": "", "PATH": "/bin:/usr/bin", "X": "a = b"}
    platform.hub.on("GET", "/velks/a", json={"velk": "a", "envs": envs})
    r = hub("env", "a")
    assert (r.rc, r.err) == (0, "")
    head, tail = "Environment variables of 'a'\n", "\n"
    assert r.out.startswith(head) and r.out.endswith(tail)
    lines = r.out[len(head):-len(tail)].splitlines(keepends=True)
    assert sorted(lines) == sorted(f"\t {k} = {v}\n" for k, v in envs.items())


@pytest.mark.parametrize("record", [{"velk": "a"}, {"velk": "a", "envs": {}},
                                    {"velk": "a", "envs": None}], ids=repr)
def test_env_without_variables(hub, platform, record):
    platform.hub.on("GET", "/velks/a", json=record)
    r = hub("env", "a", "-l")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == "No environment variables found for 'a'\n"
    assert sent(platform) == [get("/velks/a")]


# --------------------------------------------------------------------------
# Hub errors: translated by the command's table, or shown as they are.

ERRORS = [
    # args, stdin, request (method, target, body), status, hub text (None: no
    # body), stdout before the failure, message
    (["reg", "a", "-m", "0"], None, reg_req("acl_mode=0&desc=&velk=a"), 403, "user not permitted",
     "Registering velk a...\n",
     "Register velk failed: Only admin users can register a public velk."),
    (["reg", "a"], None, reg_req("acl_mode=2&desc=&velk=a"), 400, "invalid velk name",
     "Registering velk a...\n", "Register velk failed: invalid velk name"),
    (["reg", "-u", "a"], None, ("DELETE", HUB + "/velks/a", ""), 404, "uapp not found",
     "Unregistering velk a...\n",
     "Unregister velk failed: The velk app does not exist, run `zvelkctl list` to list all of your velk apps."),
    (["reg", "-u", "a"], None, ("DELETE", HUB + "/velks/a", ""), 500, "get velk info failed ",
     "Unregistering velk a...\n", "Unregister velk failed: Failed to retrieve velk app info."),
    (["unreg", "a"], None, ("DELETE", HUB + "/velks/a", ""), 500, "get velk info failed",
     "Unregistering velk a...\n", "Unregister velk failed: get velk info failed"),
    (["unreg", "a"], None, ("DELETE", HUB + "/velks/a", ""), 504, None,
     "Unregistering velk a...\n",
     "Unregister velk failed: Your request was timeout, please check your network and try again"),
    (["list"], None, get("/velks"), 401, "bad token", "",
     "Failed to list velk apps: Please login with username/password or access key/secret key first."),
    (["list"], None, get("/velks"), 404, "uapp not found", "",
     "Failed to list velk apps: uapp not found"),
    (["info", "a"], None, get("/velks/a"), 404, "no such velk found", "*********a *********\n",
     "Failed to get detailed info of a: Velk app not found, to list all of your velk apps, run `zvelkctl list`."),
    (["info", "a"], None, get("/velks/a"), 404, "uapp not found", "*********a *********\n",
     "Failed to get detailed info of a: uapp not found"),
    (["chdesc", "a", "-d", "x"], None, post("/velks/a/desc", "desc=x"), 400, "velk desc too long",
     "", "Update velk description failed: Velk app description must not longer than 500 characters."),
    (["chdesc", "a", "-d", "x", "-v", "2"], None, post("/velks/a/version/2/desc", "desc=x"), 400,
     "invalid uapp version", "", "Update velk description failed: invalid uapp version"),
    (["chdesc", "a", "-d", "x"], None, post("/velks/a/desc", "desc=x"), 504, None, "",
     "Update velk description failed: Your request was timeout, please check your network and try again"),
    (["chmode", "a", "-m", "0"], None, post("/velks/a/aclmode", "acl_mode=0"), 403,
     "user not permitted", "",
     "Change velk mode failed: you can only change this velk app as PROTECTED, only admin can change ACL mode as PUBLIC."),
    (["chmode", "a", "-m", "2"], None, post("/velks/a/aclmode", "acl_mode=2"), 403,
     "apply not permitted", "",
     "Change velk mode failed: You are not allowed to change ACL mode. Hint: users other than admin can only change ACL mode to protected."),
    (["chmode", "a"], None, post("/velks/a/aclmode", "acl_mode=1"), 400, "invalid arguments", "",
     "Change velk mode failed: invalid arguments"),
    (["chflavor", "a"], "3\n", post("/velks/a?flavor=M4C8"), 400, "invalid flavour", MENU_PROMPT,
     "Swtich velk flavor failed: The flavor you want to change is not exist yet, please contact us for help"),
    (["chflavor", "a"], "0\n", post("/velks/a?flavor=M0C1"), 404, "no such velk found",
     MENU_PROMPT, "Swtich velk flavor failed: no such velk found"),
    (["apply", "a"], None, post("/velks/a/apply"), 403, "apply not permitted",
     "Applying velk a...\n", "Apply velk app failed: You are not allowed to access this velk app."),
    (["apply", "a"], None, post("/velks/a/apply"), 403, "user not allowed to access",
     "Applying velk a...\n", "Apply velk app failed: user not allowed to access"),
    (["apply", "-u", "a"], None, post("/velks/a/unapply"), 404, "no such velk found",
     "Revoking velk a...\n",
     "Revoke velk app failed: Velk app not found, make sure velk app name is correct."),
    (["unapply", "a"], None, post("/velks/a/unapply"), 400, "invalid args", "Revoking velk a...\n",
     "Revoke velk app failed: Make sure velk app name or other required parameters are supplied."),
    (["unapply", "a"], None, post("/velks/a/unapply"), 400, "uapp not found", "Revoking velk a...\n",
     "Revoke velk app failed: uapp not found"),
    (["env", "a"], None, get("/velks/a"), 404, "uapp not found", "",
     "Failed to get environment variables of a: Velk app not found, to list all of your velk apps, run `zvelkctl list`."),
    (["env", "a"], None, get("/velks/a"), 400, "Gateway Timeout ", "",
     "Failed to get environment variables of a: Gateway Timeout "),
    (["env", "a", "-s", "-v", "=v"], None, env_req("key=&op=set&value=v"), 400,
     "invalid arguments", "",
     "Failed to set environment variables of a: The environment variable key is empty or invalid."),
    (["env", "a", "-s", "-v", "k=v"], None, env_req("key=k&op=set&value=v"), 400, "quota full", "",
     "Failed to set environment variables of a: quota full"),
    (["env", "a", "-d", "-v", "k"], None, env_req("key=k&op=del&value="), 403,
     "user not allowed to access", "",
     "Failed to delete environment a: You don't have permission to access this velk app."),
    (["env", "a", "-d", "-v", "k"], None, env_req("key=k&op=del&value="), 404, "key missing", "",
     "Failed to delete environment a: key missing"),
]


@pytest.mark.parametrize("args,stdin,req,status,text,out,message", ERRORS,
                         ids=[" ".join(e[0]) + f" {e[3]} {e[4]}" for e in ERRORS])
def test_hub_errors(hub, platform, args, stdin, req, status, text, out, message):
    method, target, _ = req
    reply = {"status": status} if text is None else {"status": status, "json": {"error": text}}
    platform.hub.on(method, target[len(HUB):], **reply)
    r = hub(*args, input=stdin)
    assert (r.rc, r.out) == (1, out)
    assert sent(platform) == [req]
    assert unstamp(r.err) == remote_error(message, platform.hub.requests[0].header("X-Reqid"))


# --------------------------------------------------------------------------
# Usage errors with a login saved: still found before any request.

USAGE = [
    (["reg", "-m", "7", "-d", "x"], "reg", MISSING_APP),
    (["chdesc", "-d", "x"], "chdesc", MISSING_APP),
    (["chdesc", "a", "-d", ""], "chdesc",
     "Missing description to update, please provide it with -d/--description flag."),
    (["chmode", "-m", "7"], "chmode", MISSING_APP),
    (["chmode", "a", "b", "-m", "9"], "chmode",
     "Please provide the ACL mode index, only 0, 1, or 2 can be accepted.\n0: public\n1: protected\n2: private\n"),
    (["chflavor"], "chflavor", MISSING_APP),
    (["env", "-s", "-v", "a=1"], "env", MISSING_APP),
    (["env", "a", "b", "-l"], "env", MORE_THAN_ONE),
]


@pytest.mark.parametrize("args,cmd,message", USAGE, ids=ids(USAGE))
def test_usage_errors(hub, platform, args, cmd, message):
    r = hub(*args, input="1\n")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == usage_error(cmd, message)
    assert platform.requests == []


@pytest.mark.parametrize("op", ["-s", "-d"])
def test_env_empty_variable(hub, platform, op):
    """(Without -v, and -s with no "=", are in test_shell.py.)"""
    r = hub("env", "a", op, "-v", "")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == "No variable pair found, please supply it with -v/--variable flag.\n"
    assert platform.requests == []
