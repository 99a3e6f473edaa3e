"""Version commands: version (list, change, remove), versions, chver,
rmversion and buildlog. For each: the exact output, the hub requests, and
translated hub errors with the request id. The build-log download goes to
the build-log server with a plain client."""

import pytest

from conftest import add_secret, login_keys, unstamp
from texts import remote_error

AK = "AK-e2e-versions"
SK = "sk-e2e-versions-secret"
add_secret(SK)

HUB = "/v1/velk"
FORM = "application/x-www-form-urlencoded"
SHANGHAI = {"TZ": "Asia/Shanghai"}

# 2016-10-26 06:11:05 UTC in nanoseconds.
OCT26 = 1477462265 * 10**9


@pytest.fixture
def hub(run, platform, home):
    login_keys(home, AK, SK)

    def _hub(*args, **kw):
        return run(["--config", platform.hosts_file, *args], **kw)
    return _hub


def sent(platform):
    """The hub requests as (method, target, body); all share one request id,
    and all but DELETE (whose form goes in the query) carry the form type."""
    reqs = platform.hub.requests
    for q in reqs:
        assert q.header("Content-Type") == (None if q.method == "DELETE" else FORM), q
    assert len({q.header("X-Reqid") for q in reqs}) <= 1
    return [(q.method, q.target, q.body.decode()) for q in reqs]


def reqid(platform):
    return platform.hub.requests[0].header("X-Reqid")


def block(version, state, desc, at):
    return f"version: {version}\nstate: {state}\ndescription: {desc}\ncreateAt: {at}\n\n"


def header(app):
    return f"*********{app}*********\n"


def no_version(app):
    return (f"No version found for velk app '{app}', run `zvelkctl build <app>` to create a "
            "new version.\n")


def image(version, state=2, desc="", at=OCT26):
    return {"state": state, "version": version, "create_at": at, "desc": desc}


def images(*imgs):
    return {"images": list(imgs)}


# --------------------------------------------------------------------------
# Listing: version (and its list mode by flags), versions


def test_version_lists_newest_first_with_local_times(hub, platform):
    platform.hub.on("GET", "/velks/a/imageinfo", json=images(
        image(1, 0, "first", OCT26 + 500_000_000),
        image(2, 1, "", OCT26 + 123_456_789),
        image(3, 2, "third one", OCT26 + 100),
        image(4, 7, "x", OCT26),
    ))
    r = hub("version", "a", env_extra=SHANGHAI)
    assert (r.rc, r.err) == (0, "")
    assert r.out == (header("a")
                     + block(4, "unknown", "x", "2016-10-26 14:11:05 +0800 CST")
                     + block(3, "build success", "third one", "2016-10-26 14:11:05.0000001 +0800 CST")
                     + block(2, "build failed", "", "2016-10-26 14:11:05.123456789 +0800 CST")
                     + block(1, "building", "first", "2016-10-26 14:11:05.5 +0800 CST"))
    assert sent(platform) == [("GET", HUB + "/velks/a/imageinfo", "")]


def test_create_time_in_utc_and_at_the_epoch(hub, platform):
    platform.hub.on("GET", "/velks/a/imageinfo", json=images(image(1, at=0), image(2, at=-1)))
    r = hub("version", "a")
    assert (r.rc, r.err) == (0, "")
    assert r.out == (header("a")
                     + block(2, "build success", "", "1969-12-31 23:59:59.999999999 +0000 UTC")
                     + block(1, "build success", "", "1970-01-01 00:00:00 +0000 UTC"))


LIST_CASES = [
    # args, the version asked for (None: all)
    (["version", "a"], None),
    (["version", "a", "-v", "2"], "2"),
    (["version", "a", "-l"], None),
    (["version", "a", "-l", "-c", "-r", "-v", "2"], "2"),  # list wins
    (["version", "a", "--list", "--version=-3"], "-3"),
    (["versions", "a", "-v", "2"], "2"),
    (["versions", "a"], None),
]


@pytest.mark.parametrize("args,ver", LIST_CASES, ids=[" ".join(c[0]) for c in LIST_CASES])
def test_list_mode_asks_for_one_version_or_all(hub, platform, args, ver):
    platform.hub.on("GET", "/velks/a/imageinfo", json=images(image(2, desc="d")))
    r = hub(*args)
    assert (r.rc, r.err) == (0, "")
    assert r.out == header("a") + block(2, "build success", "d", "2016-10-26 06:11:05 +0000 UTC")
    query = "" if ver is None else "?version=" + ver
    assert sent(platform) == [("GET", HUB + "/velks/a/imageinfo" + query, "")]


@pytest.mark.parametrize("cmd", ["version", "versions"])
def test_several_apps_in_order_and_the_no_version_hint(hub, platform, cmd):
    platform.hub.on("GET", "/velks/a/imageinfo", json=images(image(1)))
    platform.hub.on("GET", "/velks/b/imageinfo", json=images())
    platform.hub.on("GET", "/velks/c/imageinfo", json={})
    platform.hub.on("GET", "/velks/d/imageinfo", json=images(image(5, desc="five")))
    r = hub(cmd, "a", "b", "c", "d")
    assert (r.rc, r.err) == (0, "")
    assert r.out == (header("a") + block(1, "build success", "", "2016-10-26 06:11:05 +0000 UTC")
                     + no_version("b") + no_version("c")
                     + header("d") + block(5, "build success", "five",
                                           "2016-10-26 06:11:05 +0000 UTC"))
    assert [t for _, t, _ in sent(platform)] == [HUB + f"/velks/{x}/imageinfo" for x in "abcd"]


@pytest.mark.parametrize("cmd", ["version", "versions"])
def test_listing_stops_at_the_first_failing_app(hub, platform, cmd):
    platform.hub.on("GET", "/velks/a/imageinfo", json=images(image(1)))
    platform.hub.on("GET", "/velks/b/imageinfo", status=404, json={"error": "uapp not found"})
    r = hub(cmd, "a", "b", "c")
    assert r.rc == 1
    assert r.out == header("a") + block(1, "build success", "", "2016-10-26 06:11:05 +0000 UTC")
    assert unstamp(r.err) == remote_error(
        "Failed to fetch version for the app: 'b', Velk app not found, to list all of your velk "
        "apps, run `zvelkctl list`.", reqid(platform))
    assert [t for _, t, _ in sent(platform)] == [HUB + "/velks/a/imageinfo",
                                                 HUB + "/velks/b/imageinfo"]


@pytest.mark.parametrize("reply,text", [
    ({"status": 401, "json": {"error": "bad token"}},
     "Please login with username/password or access key/secret key first."),
    ({"status": 504}, "Your request was timeout, please check your network and try again"),
    ({"status": 500, "json": {"error": "something else"}}, "something else"),
], ids=["translated", "reason phrase", "untranslated"])
def test_list_failure_texts(hub, platform, reply, text):
    platform.hub.on("GET", "/velks/a/imageinfo", **reply)
    r = hub("version", "a")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == remote_error(
        "Failed to fetch version for the app: 'a', " + text, reqid(platform))


# --------------------------------------------------------------------------
# Switching: version -c, chver


@pytest.mark.parametrize("args,out", [
    (["version", "a", "-c", "-v", "2"], "Set production version for a succeed.\n"),
    (["version", "a", "-c", "-r", "-v", "2"], "Set production version for a succeed.\n"),
    (["version", "--change", "--version", "2", "a"], "Set production version for a succeed.\n"),
    (["chver", "a", "-c", "2"], "Succeed.\n"),
    (["chver", "--change=2", "a"], "Succeed.\n"),
], ids=" ".join)
def test_switch_version(hub, platform, args, out):
    platform.hub.on("POST", "/velks/a?version=2")
    r = hub(*args)
    assert (r.rc, r.err, r.out) == (0, "", out)
    assert sent(platform) == [("POST", HUB + "/velks/a?version=2", "")]


@pytest.mark.parametrize("args,prefix", [
    (["version", "a", "-c", "-v", "9"], "Failed to change velk app version: 'a', "),
    (["chver", "a", "-c", "9"], "Failed to change velk app version: "),
], ids=" ".join)
@pytest.mark.parametrize("error,text", [
    ("invalid uapp version", "Invalid velk app version supplied."),
    ("user not allowed to access", "You don't have permission to access this velk app."),
    ("Invalid uapp version", "Invalid uapp version"),
])
def test_switch_failure(hub, platform, args, prefix, error, text):
    platform.hub.on("POST", "/velks/a", status=400, json={"error": error})
    r = hub(*args)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == remote_error(prefix + text, reqid(platform))


# --------------------------------------------------------------------------
# Removing: version -r, rmversion


@pytest.mark.parametrize("args", [
    ["version", "a", "-r", "-v", "3"], ["version", "a", "--remove", "-v", "3"], ["rmversion", "a", "3"],
], ids=" ".join)
@pytest.mark.parametrize("message,line", [
    ("Remove Successfully", "Succeed."),
    ("Cannot remove current version",
     "Failed to remove the version, it is currently set as production version."),
    ("Something new", "Something new"),
])
def test_remove_one_version(hub, platform, args, message, line):
    target = "/velks/a/version?versions=3"
    platform.hub.on("DELETE", target, json=[{"version": 3, "message": message}])
    r = hub(*args)
    assert (r.rc, r.err) == (0, "")
    assert r.out == f"Remove version 3: {line}\n"
    assert sent(platform) == [("DELETE", HUB + target, "")]


@pytest.mark.parametrize("versions,query,reply,out", [
    (["3", "5"], "?versions=3&versions=5",
     [{"version": 3, "message": "Remove Successfully"},
      {"version": 5, "message": "The version doesn't exist"}],
     "Remove version 3: Succeed.\nRemove version 5: The velk app version does not exist, list "
     "all version by `zvelkctl version <app>`.\n"),
    ([], "?", [], ""),  # no versions: the hub decides
    (["--", "x y", "-1"], "?versions=x+y&versions=-1", [{"version": 0, "message": "bad"}],
     "Remove version 0: bad\n"),
], ids=["two", "none", "unchecked"])
def test_rmversion_passes_versions_through(hub, platform, versions, query, reply, out):
    platform.hub.on("DELETE", "/velks/a/version" + query, json=reply)
    r = hub("rmversion", "a", *versions)
    assert (r.rc, r.err, r.out) == (0, "", out)
    assert sent(platform) == [("DELETE", HUB + "/velks/a/version" + query, "")]


@pytest.mark.parametrize("args,prefix", [
    (["version", "a", "-r", "-v", "3"], "Failed to remove velk app version: 'a', "),
    (["rmversion", "a", "3"], "Failed to remove velk app version: "),
], ids=" ".join)
def test_remove_failure(hub, platform, args, prefix):
    platform.hub.on("DELETE", "/velks/a/version", status=403,
                    json={"error": "user not allowed to access"})
    r = hub(*args)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == remote_error(
        prefix + "You don't have permission to access this velk app.", reqid(platform))


# --------------------------------------------------------------------------
# buildlog: the hub gives the address, a plain client downloads it


def buildlog_at(platform, path, version="2", app="a"):
    platform.hub.on("GET", f"/velks/{app}/buildlog?version={version}",
                    json={"log_url": platform.buildlog.url(path)})


def test_buildlog_prints_the_log_exactly_with_a_plain_client(hub, platform):
    buildlog_at(platform, "/logs/a-2?sig=x%2By")
    body = b"Step 1/2 : FROM base\n\xe2\x9c\x93 done\x00\r\nno newline at end"
    platform.buildlog.on("GET", "/logs/a-2?sig=x%2By", body=body, content_type="text/plain")
    r = hub("buildlog", "a", "-v", "2")
    assert (r.rc, r.err) == (0, "")
    assert r.stdout == body
    assert sent(platform) == [("GET", HUB + "/velks/a/buildlog?version=2", "")]
    [dl] = platform.buildlog.requests
    assert (dl.method, dl.target) == ("GET", "/logs/a-2?sig=x%2By")
    for name in ("Authorization", "X-Reqid"):
        assert dl.header(name) is None, name


def test_buildlog_follows_redirects_and_takes_any_2xx(hub, platform):
    buildlog_at(platform, "/old")
    platform.buildlog.on("GET", "/old", status=302,
                         headers=[("Location", platform.buildlog.url("/new"))])
    platform.buildlog.on("GET", "/new", status=206, body="partial\n")
    r = hub("buildlog", "a", "-v", "2")
    assert (r.rc, r.err, r.out) == (0, "", "partial\n")
    assert [q.target for q in platform.buildlog.requests] == ["/old", "/new"]


def test_buildlog_of_a_long_log(hub, platform):
    body = b"".join(b"line %06d of the build\n" % i for i in range(40000))
    buildlog_at(platform, "/big")
    platform.buildlog.on("GET", "/big", body=body, chunked=True)
    r = hub("buildlog", "a", "-v", "2")
    assert (r.rc, r.err) == (0, "")
    assert r.stdout == body


PREFIX = "Retrieve build log failed: "

DOWNLOAD_FAILURES = [
    # status, body, shown text
    (404, '{"error":"x"}', "x"),
    (404, '{"Error":"x"}', "x"),
    (403, '{"ERROR":"no access"} trailing', "no access"),
    (500, "{}", "Unknown error"),
    (500, '{"error":""}', "Unknown error"),
    (500, "null", "Unknown error"),
    (404, "", "unexpected end of JSON input"),
    (401, '{"error":"bad token"}',
     "Please login with username/password or access key/secret key first."),
    (404, '{"error":"Document not found"}',
     "Velk app not found, run `zvelkctl list` to list all of velk apps."),
    (301, '{"error":"moved"}', "moved"),  # a redirect without a Location
]


@pytest.mark.parametrize("status,body,text", DOWNLOAD_FAILURES,
                         ids=[f"{s} {b}" for s, b, _ in DOWNLOAD_FAILURES])
def test_buildlog_download_failure(hub, platform, status, body, text):
    buildlog_at(platform, "/log")
    platform.buildlog.on("GET", "/log", status=status, body=body, content_type="application/json")
    r = hub("buildlog", "a", "-v", "2")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == remote_error(PREFIX + text, reqid(platform))


@pytest.mark.parametrize("body", ['{"error":5}', "<html>oops</html>", "[1]"])
def test_buildlog_unreadable_error_body_shows_the_decoder_text(hub, platform, body):
    buildlog_at(platform, "/log")
    platform.buildlog.on("GET", "/log", status=502, body=body)
    r = hub("buildlog", "a", "-v", "2")
    assert (r.rc, r.out) == (1, "")
    first, rest = unstamp(r.err).split("\n", 1)
    assert first.startswith(PREFIX) and len(first) > len(PREFIX)
    assert "Unknown error" not in first and "Bad Gateway" not in first
    assert rest == f"Request ID: {reqid(platform)}\n"


@pytest.mark.parametrize("reply,text", [
    ({"status": 404, "json": {"error": "uapp not found"}},
     "Velk app does not exist, run `zvelkctl list` to list all of velk apps."),
    ({"status": 504}, "Your request was timeout, please check your network and try again."),
    ({"status": 400, "json": {"error": "invalid uapp version"}}, "invalid uapp version"),
], ids=["translated", "reason phrase", "untranslated"])
def test_buildlog_hub_failure(hub, platform, reply, text):
    platform.hub.on("GET", "/velks/a/buildlog", **reply)
    r = hub("buildlog", "a", "-v", "2")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == remote_error(PREFIX + text, reqid(platform))
    assert platform.buildlog.requests == []


def test_buildlog_unreachable_address(hub, platform):
    platform.hub.on("GET", "/velks/a/buildlog", json={"log_url": "http://127.0.0.1:1/log"})
    r = hub("buildlog", "a", "-v", "2")
    assert (r.rc, r.out) == (1, "")
    first, rest = unstamp(r.err).split("\n", 1)
    assert first.startswith(PREFIX + 'Get "http://127.0.0.1:1/log": ')
    assert rest == f"Request ID: {reqid(platform)}\n"


@pytest.mark.parametrize("url", ["", "::not a url", "ftp://127.0.0.1:1/log"])
def test_buildlog_address_that_cannot_be_fetched(hub, platform, url):
    platform.hub.on("GET", "/velks/a/buildlog", json={"log_url": url})
    r = hub("buildlog", "a", "-v", "2")
    assert (r.rc, r.out) == (1, "")
    first, rest = unstamp(r.err).split("\n", 1)
    assert first.startswith(PREFIX) and len(first) > len(PREFIX)
    assert rest == f"Request ID: {reqid(platform)}\n"
    assert platform.buildlog.requests == []
