"""The local platform's web console (/velk) in a real browser: Debian's
Chromium, headless, driven through chromedriver by Selenium. One platform
and one browser for the whole module; every test makes its own apps with
the real zvelkctl.

On failure the test saves a screenshot of the page it was on (the path is
printed and kept with the module's directory). With
ZVELK_CONSOLE_SCREENSHOT=<path> the README's picture is written there.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

from conftest import BIN, CLIENT_ID, CLIENT_SECRET, PORTAL_URL, REPO, Result, assert_no_secret
from localplatform_proc import LocalPlatform

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
EXAMPLE = REPO / "examples" / "hello-velk"
HOSTILE = "<img src=x onerror=document.title='pwned'> & <b>bold</b>"
CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
       "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'")
WAIT = 15  # seconds, for what the page shows after a poll or a build
STORED_TOKEN = "return localStorage.getItem('velk_console_token')"


@pytest.fixture(scope="module")
def moddir(request, e2e_root):
    d = Path(tempfile.mkdtemp(prefix="console-", dir=e2e_root))
    failed = request.session.testsfailed
    yield d
    if request.session.testsfailed == failed:
        shutil.rmtree(d, ignore_errors=True)
    else:
        print(f"\nkept the console tests' directory: {d}")


@pytest.fixture(scope="module")
def lp(moddir):
    # Builds last 4 s, so that the page can watch one; a heartbeat a second.
    p = LocalPlatform(moddir, "--build-seconds", "4", "--log-interval", "1")
    yield p
    p.stop()
    assert "internal error" not in p.log_file.read_text()


class Tool:
    """The real zvelkctl against the module's platform, logged in with the
    demo key pair; the console's address in ZVELK_CONSOLE_URL."""

    def __init__(self, lp: LocalPlatform, root: Path):
        self.lp = lp
        self.home, self.work, self.tmp = root / "home", root / "work", root / "tmp"
        for d in (self.home, self.work, self.tmp):
            d.mkdir(exist_ok=True)
        self.env = {k: v for k, v in os.environ.items()
                    if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
                    and not k.startswith(("ZVELK_", "LC_"))}
        self.env.update({"HOME": str(self.home), "TMPDIR": str(self.tmp), "TZ": "UTC",
                         "LC_ALL": "C.UTF-8", "ZVELK_UP_HOST": lp.hosts["up"],
                         "ZVELK_CLIENT_ID": CLIENT_ID, "ZVELK_CLIENT_SECRET": CLIENT_SECRET,
                         "ZVELK_CONSOLE_URL": lp.console, "ZVELK_PORTAL_URL": PORTAL_URL})
        self.ok("login", lp.creds["access key"], lp.creds["secret key"])

    def __call__(self, *args) -> Result:
        args = ["--config", str(self.lp.hosts_file), *map(str, args)]
        proc = subprocess.run([str(BIN), *args], stdin=subprocess.DEVNULL, capture_output=True,
                              env=self.env, cwd=str(self.work), timeout=30)
        res = Result(args, proc.returncode, proc.stdout, proc.stderr)
        assert_no_secret(res.out + res.err)
        return res

    def ok(self, *args) -> str:
        r = self(*args)
        assert (r.rc, r.err) == (0, ""), r
        return r.out

    def built(self, app: str, desc: str = "") -> str:
        """Registers `app` and builds the example as its version 1."""
        self.ok("reg", app, "-d", desc)
        return self.ok("build", app, "-f", EXAMPLE, "-d", "first version")

    def wait_built(self, app: str, version: int = 1) -> None:
        deadline = time.time() + WAIT
        while "state: build success\n" not in self.ok("version", app, "-v", version):
            assert time.time() < deadline, f"version {version} of {app} did not build"
            time.sleep(0.3)


@pytest.fixture(scope="module")
def tool(lp, moddir):
    if not BIN.is_file():
        pytest.fail(f"zvelkctl binary not found at {BIN}; build it or set ZVELKCTL_BIN")
    return Tool(lp, moddir)


@pytest.fixture(scope="module")
def browser(moddir):
    """Headless Chromium with a fresh profile. Missing, it fails the tests:
    scripts/install-deps.sh installs it."""
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            pytest.fail(f"{path} is missing: run scripts/install-deps.sh")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        pytest.fail("python3-selenium is missing: run scripts/install-deps.sh")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--window-size=1280,900",
                f"--user-data-dir={moddir / 'chromium-profile'}"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root; as any other user it stays on.
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER, log_path=str(moddir / "chromedriver.log")),
                              options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()


@pytest.fixture
def page(request, browser, moddir):
    """The browser. A failing test leaves a screenshot of where it was; a
    page that broke its own Content-Security-Policy fails the test."""
    browser.get_log("browser")  # what earlier tests left
    yield browser
    rep = getattr(request.node, "rep_call", None)
    if rep is not None and rep.failed:
        shot = moddir / f"{request.node.name}.png"
        browser.save_screenshot(str(shot))
        print(f"\nscreenshot of the page at the failure ({browser.current_url}): {shot}")
        return
    refused = [e["message"] for e in browser.get_log("browser")
               if "Content Security Policy" in e["message"]]
    assert refused == [], refused


def wait(driver, what: str, check, limit: float = WAIT):
    """Polls check(driver) until it returns something true."""
    from selenium.common.exceptions import StaleElementReferenceException
    deadline = time.time() + limit
    while True:
        try:
            got = check(driver)
        except StaleElementReferenceException:  # the page rebuilt it meanwhile
            got = None
        if got:
            return got
        if time.time() > deadline:
            pytest.fail(f"waited {limit}s in vain for {what}")
        time.sleep(0.1)


def css(driver, selector: str) -> list:
    from selenium.webdriver.common.by import By
    return driver.find_elements(By.CSS_SELECTOR, selector)


def click(driver, selector: str) -> None:
    """Clicks the first match; the page rebuilds its rows at every poll, so
    one found may be gone by the click: then the new one."""
    from selenium.common.exceptions import StaleElementReferenceException

    def clicked(d):
        found = css(d, selector)
        if not found:
            return False
        try:
            found[0].click()
        except StaleElementReferenceException:
            return False
        return True
    wait(driver, f"{selector} to click", clicked)


def text_of(driver, selector: str) -> str:
    found = css(driver, selector)
    return found[0].text if found else ""


def sign_in(driver, lp, user: str, secret: str) -> None:
    from selenium.webdriver.common.by import By
    driver.get(lp.console)
    wait(driver, "the sign-in form", lambda d: css(d, "#user"))
    driver.find_element(By.ID, "user").send_keys(user)
    driver.find_element(By.ID, "secret").send_keys(secret)
    driver.find_element(By.ID, "signin").click()


@pytest.fixture
def signed_in(browser, lp):
    """The browser signed in to the module's console: still, or again after
    a test that signed out."""
    browser.get(lp.console)
    where = wait(browser, "the console or its sign-in form",
                 lambda d: ("in" if text_of(d, "#email") else "") or
                 ("out" if css(d, "#user") else ""))
    if where == "out":
        sign_in(browser, lp, lp.creds["email"], lp.creds["password"])
        wait(browser, "the console after sign-in",
             lambda d: text_of(d, "#email") == "demo@velk.local")
    return browser


def show_app(driver, lp, app: str) -> None:
    driver.get(lp.console + "#app=" + urllib.parse.quote(app))
    wait(driver, f"the page of {app}", lambda d: text_of(d, "#app-name") == app)


# Plain HTTP: who may see what --------------------------------------------------

def request(url, data=None, headers=None, opener=None):
    """(status, headers, body) of a request that follows no redirect."""
    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *a, **k):
            return None
    handlers = [urllib.request.ProxyHandler({}), NoRedirect()]
    op = opener or urllib.request.build_opener(*handlers)
    req = urllib.request.Request(url, data=data, headers=headers or {})
    try:
        with op.open(req, timeout=10) as resp:
            return resp.status, resp.headers, resp.read()
    except urllib.error.HTTPError as e:
        with e:
            return e.code, e.headers, e.read()


def test_banner_gives_the_address_and_the_line_for_the_tool(lp):
    assert re.fullmatch(r"http://127\.0\.0\.1:\d+/velk", lp.console)
    assert f"\n  export ZVELK_CONSOLE_URL={lp.console}\n" in lp.banner


def signin_body(user: str, secret: str) -> bytes:
    return json.dumps({"user": user, "secret": secret}).encode()


JSON = {"Content-Type": "application/json"}


def test_nothing_of_the_account_without_a_session(lp):
    base = lp.console.rsplit("/velk", 1)[0]
    origin = {"Origin": base}
    good = signin_body(lp.creds["email"], lp.creds["password"])
    form = urllib.parse.urlencode({"user": lp.creds["email"],
                                   "secret": lp.creds["password"]}).encode()
    port = base.rsplit(":", 1)[1]
    cases = [
        # (what, path, body, headers, status, location or body)
        ("the page sends to the sign-in", "/velk", None, {}, 303, "/velk/signin"),
        ("so it does with a made-up session", "/velk", None,
         {"Cookie": f"velk_console_{port}=made-up"}, 303, "/velk/signin"),
        ("the API refuses", "/velk/api/apps", None, {}, 401, b'{"error":"not signed in"}'),
        ("an app's log too", "/velk/api/apps/x/log?minutes=5", None, {}, 401, None),
        ("a made-up session", "/velk/api/apps", None, {"Cookie": f"velk_console_{port}=made-up"}, 401,
         None),
        ("a sign-in without origin", "/velk/signin", good, JSON, 403, None),
        ("a sign-in from another site", "/velk/signin", good,
         {**JSON, "Origin": "http://evil.invalid"}, 403, None),
        ("a sign-in from another port", "/velk/signin", good,
         {**JSON, "Origin": f"http://127.0.0.1:{int(port) + 1}"}, 403, None),
        ("a sign-in posted by a form", "/velk/signin", form, origin, 415, None),
        ("a wrong password", "/velk/signin", signin_body(lp.creds["email"], "wrong"),
         {**JSON, **origin}, 401, b'{"error":"not the demo account"}'),
        ("another host name", "/velk/signin", None, {"Host": f"rebound.invalid:{port}"}, 421,
         None),
        ("files outside the list", "/velk/static/index.html", None, {}, 404, None),
        ("the sign-in page is open", "/velk/signin", None, {}, 200, None),
        ("so are the scripts", "/velk/static/console.js", None, {}, 200, None),
    ]
    for what, path, body, headers, status, want in cases:
        got, head, content = request(base + path, body, headers)
        assert got == status, what
        if isinstance(want, str):
            assert head["Location"] == want, what
        elif want is not None:
            assert content == want, what
        assert head["Content-Security-Policy"] == CSP, what
        assert head["X-Content-Type-Options"] == "nosniff", what
        assert "Set-Cookie" not in head, what


def test_sign_in_with_the_key_pair_sets_a_strict_cookie_and_answers_a_token(lp):
    base = lp.console.rsplit("/velk", 1)[0]
    status, head, body = request(base + "/velk/signin",
                                 signin_body(lp.creds["access key"], lp.creds["secret key"]),
                                 {**JSON, "Origin": base})
    assert status == 200
    token = json.loads(body)["token"]
    assert re.fullmatch(r"[A-Za-z0-9_-]{43}", token), token
    cookie = head["Set-Cookie"]
    port = base.rsplit(":", 1)[1]
    assert re.fullmatch(rf"velk_console_{port}=[A-Za-z0-9_-]{{43}}; HttpOnly; SameSite=Strict; "
                        r"Path=/; Max-Age=\d+", cookie), cookie
    assert token not in cookie
    session = {"Cookie": cookie.split(";")[0], "X-Console-Token": token}
    status, head, body = request(base + "/velk/api/session", None, session)
    assert (status, body) == (200, b'{"email":"demo@velk.local","windows":[5,30,60]}')
    status, head, _ = request(base + "/velk/signout", b"", {**session, "Origin": base})
    assert (status, head["Set-Cookie"].split(";")[0]) == (200, f"velk_console_{port}=")
    assert request(base + "/velk/api/session", None, session)[0] == 401


# In the browser ------------------------------------------------------------------

def test_wrong_password_is_refused_on_the_page(page, lp):
    # Out of a session the tests may hold (the next one's fixture signs in again).
    page.get(lp.console + "/signin")
    page.execute_script("localStorage.clear()")
    page.delete_all_cookies()
    sign_in(page, lp, lp.creds["email"], "not-the-password")
    wait(page, "the refusal", lambda d: css(d, "#failed") and css(d, "#failed")[0].is_displayed())
    assert text_of(page, "#failed") == \
        "That e-mail and password (or key pair) are not the demo account's."
    assert page.current_url.endswith("/velk/signin")
    assert page.execute_script(STORED_TOKEN) is None and page.get_cookies() == []


def test_app_appears_after_reg_and_its_description_stays_text(page, signed_in, lp, tool):
    page.get(lp.console)
    wait(page, "the app list", lambda d: text_of(d, "#app-count"))
    tool.ok("reg", "hostile-app", "-d", HOSTILE)
    item = wait(page, "the new app in the list", lambda d: css(d, 'li[data-app="hostile-app"]'))[0]
    assert HOSTILE in item.text
    show_app(page, lp, "hostile-app")
    wait(page, "the description", lambda d: text_of(d, "#app-desc") == HOSTILE)
    # Shown as text: no element came of it, and its handler never ran.
    assert css(page, "#detail img, #apps img, #detail b, #apps b") == []
    assert page.title == "velk console"
    assert text_of(page, "#app-production") == "none yet"
    assert "zvelkctl resize hostile-app -n N" in text_of(page, "#instances-card")


def test_build_log_grows_and_the_version_turns_success(page, signed_in, lp, tool):
    out = tool.built("watched-app", "a build to watch")
    # The tool points at this console, and the address it prints opens it.
    assert f"You can also see the build progress via {lp.console}.\n" in out
    assert request(lp.console)[0:1] == (303,)
    show_app(page, lp, "watched-app")
    seen = []

    def progress(d):
        state = text_of(d, 'tr[data-version="1"] td.state')
        log = text_of(d, "#buildlog")
        if state and (not seen or seen[-1] != (state, log)):
            seen.append((state, log))
        return state == "build success" and log.endswith("Build succeeded.")
    wait(page, "the build to succeed on the page", progress)
    building = [log for state, log in seen if state == "building"]
    assert building, f"the page never showed the build running: {seen}"
    assert "Build succeeded." not in building[0]
    assert building[0].startswith("Build of velk app watched-app, version 1")
    final = seen[-1][1].splitlines()
    assert len(final) > len(building[0].splitlines())
    assert final[:len(building[0].splitlines())] == building[0].splitlines()
    assert "velk.yaml: run: python3 app.py" in final
    assert text_of(page, "#buildlog-cmd") == "zvelkctl log watched-app -b -v 1"
    # The same name registered again is another app: its version 1 has a log of its own.
    source = next(line for line in final if line.startswith("Source: "))
    tool.ok("reg", "-u", "watched-app")
    tool.built("watched-app", "registered again")
    wait(page, "the new app's build log", lambda d: text_of(d, "#app-desc") == "registered again"
         and text_of(d, "#buildlog").endswith("Build succeeded.")
         and source not in text_of(d, "#buildlog"))


@pytest.fixture(scope="module")
def running_app(tool):
    """An app with two instances of version 1 and a variable."""
    app = "running-app"
    tool.built(app, "runs two instances")
    tool.ok("env", app, "-s", "-v", "API_TOKEN=not-for-the-screen")
    tool.ok("env", app, "-s", "-v", "TZ=UTC")
    tool.wait_built(app)
    tool.ok("version", app, "-c", "-v", 1)
    tool.ok("resize", app, "-n", 2)
    return app


def instance_state(index: int):
    return lambda d: text_of(d, f'tr[data-instance="{index}"] td.state')


def test_instance_state_changes_after_stop(page, signed_in, lp, tool, running_app):
    show_app(page, lp, running_app)
    wait(page, "two running instances", lambda d: instance_state(1)(d) == "Running" and
         instance_state(2)(d) == "Running")
    wait(page, "an uptime", lambda d: re.fullmatch(r"\d\d:\d\d:\d\d",
                                                  text_of(d, 'tr[data-instance="1"] td.uptime')))
    assert text_of(page, "#app-production") == "version 1"
    tool.ok("stop", running_app, "-i", 1)
    wait(page, "instance 1 stopped", lambda d: instance_state(1)(d) == "Stopped")
    wait(page, "no uptime of instance 1", lambda d: instance_state(2)(d) == "Running" and
         text_of(d, 'tr[data-instance="1"] td.uptime') == "–")
    tool.ok("start", running_app, "-i", 1)
    wait(page, "instance 1 running again", lambda d: instance_state(1)(d) == "Running")


def heartbeats(d) -> list:
    return [int(n) for n in re.findall(r"heartbeat (\d+)", text_of(d, "#runlog"))]


def test_run_log_is_live_and_its_window_can_be_chosen(page, signed_in, lp, running_app):
    from selenium.webdriver.support.select import Select
    show_app(page, lp, running_app)
    first = wait(page, "a heartbeat in the run log", heartbeats)
    # The app writes a line every second; the page shows it within a few.
    wait(page, "a newer heartbeat", lambda d: max(heartbeats(d)) > max(first), limit=6)
    # The platform's own lines (the instance's start) are marked as such.
    for line in css(page, "#runlog .line"):
        marked = line.get_attribute("class").endswith("platform")
        assert marked == ("\nplatform: " in line.text), line.text
    Select(css(page, "#window")[0]).select_by_value("30")
    wait(page, "the 30-minute window", lambda d: text_of(d, "#runlog-cmd") ==
         f"zvelkctl log {running_app} -d 30" and heartbeats(d))
    # The window starts afresh: each line once.
    lines = [line.text for line in css(page, "#runlog .line")]
    assert len(lines) == len(set(lines))


def test_variables_show_by_name_and_values_only_when_asked(page, signed_in, lp, running_app):
    show_app(page, lp, running_app)
    row = 'tr[data-env="API_TOKEN"]'
    wait(page, "the variables", lambda d: css(d, row))
    assert "not-for-the-screen" not in page.page_source
    click(page, row + " button")
    wait(page, "the value", lambda d: "not-for-the-screen" in text_of(d, row))
    click(page, row + " button")
    wait(page, "the value hidden again", lambda d: "not-for-the-screen" not in text_of(d, row))


def test_the_cookie_alone_opens_nothing_and_sign_out_ends_the_session(page, signed_in, lp):
    """The session cookie reaches every port of 127.0.0.1 (an app's access URL,
    any local server the browser visits): replayed without the token that only
    the console's page holds, it opens nothing."""
    base = lp.console.rsplit("/velk", 1)[0]
    name = "velk_console_" + base.rsplit(":", 1)[1]

    def session_of_page():
        return page.get_cookie(name)["value"], page.execute_script(STORED_TOKEN)

    def status(path, headers, body=None):
        return request(base + path, body, headers)[0]
    sid, token = session_of_page()
    assert token and token != sid
    cookie = {"Cookie": f"{name}={sid}"}
    both = {**cookie, "X-Console-Token": token}
    for what, headers, want in [
            ("the cookie alone", cookie, 401),
            ("the cookie and a wrong token", {**cookie, "X-Console-Token": "x" * len(token)}, 401),
            ("the cookie and an empty token", {**cookie, "X-Console-Token": ""}, 401),
            ("the token alone", {"X-Console-Token": token}, 401),
            ("both", both, 200)]:
        for path in ("/velk/api/session", "/velk/api/apps"):
            assert status(path, headers) == want, (what, path)
    # Nor does the cookie end the session.
    assert status("/velk/signout", {**cookie, "Origin": base}, b"") == 401
    assert status("/velk/api/apps", both) == 200

    # The page without its token (storage cleared) asks to sign in again.
    page.execute_script("localStorage.clear()")
    page.get(lp.console)
    wait(page, "the sign-in form",
         lambda d: d.current_url.endswith("/velk/signin") and css(d, "#user"))
    sign_in(page, lp, lp.creds["email"], lp.creds["password"])
    wait(page, "the console after sign-in", lambda d: text_of(d, "#email") == "demo@velk.local")
    sid2, token2 = session_of_page()
    assert sid2 != sid and token2 != token
    both = {"Cookie": f"{name}={sid2}", "X-Console-Token": token2}

    # Sign-out ends the session on the platform, and the page forgets it.
    click(page, "#signout")
    wait(page, "the sign-in page",
         lambda d: d.current_url.endswith("/velk/signin") and css(d, "#user"))
    assert page.execute_script(STORED_TOKEN) is None and page.get_cookie(name) is None
    assert status("/velk/api/apps", both) == 401


def test_platform_lines_told_apart_on_a_second_platform(page, signed_in, moddir, lp):
    """Real processes, whose starts the platform reports in lines of its own;
    the browser signs in to this platform's console too and keeps both."""
    root = moddir / "second"
    root.mkdir()
    other = LocalPlatform(root, runtime="process")
    try:
        tool = Tool(other, root)
        tool.built("process-app")
        tool.wait_built("process-app")
        tool.ok("version", "process-app", "-c", "-v", 1)
        tool.ok("resize", "process-app", "-n", 1)
        sign_in(page, other, other.creds["email"], other.creds["password"])
        wait(page, "the second console", lambda d: text_of(d, "#email"))
        show_app(page, other, "process-app")
        line = '#runlog .line'
        wait(page, "the app's own line", lambda d: "instance 1 v1: listening on" in
             text_of(d, line + ":not(.platform)"))
        own = wait(page, "the platform's line", lambda d: css(d, line + ".platform .text"))
        assert own[0].text.startswith("platform: instance 1 v1 started (process ")
        # The first console's session is still there.
        page.get(lp.console)
        wait(page, "the first console", lambda d: text_of(d, "#email"))
        assert page.current_url == lp.console
    finally:
        other.stop()


def test_readme_screenshot(page, signed_in, lp, tool, running_app):
    """Writes the README's picture when ZVELK_CONSOLE_SCREENSHOT names a path."""
    target = os.environ.get("ZVELK_CONSOLE_SCREENSHOT")
    if not target:
        return
    for other in ("hostile-app", "watched-app"):
        tool("reg", "-u", other)
    tool.ok("chdesc", running_app, "-d", "a small HTTP server (examples/hello-velk)")
    tool.ok("reg", "second-app", "-d", "registered, not built yet")
    page.set_window_size(1280, 900)
    show_app(page, lp, running_app)
    page.refresh()  # the page as it first shows
    wait(page, "the run log", heartbeats)
    wait(page, "the build log", lambda d: text_of(d, "#buildlog").endswith("Build succeeded."))
    time.sleep(2)  # a few more heartbeats
    height = page.execute_script("return document.documentElement.scrollHeight")
    page.set_window_size(1280, min(height + 160, 2400))
    page.execute_script("window.scrollTo(0, 0)")
    time.sleep(0.5)
    page.save_screenshot(str(REPO / target) if not os.path.isabs(target) else target)
    page.set_window_size(1280, 900)
    assert_no_secret(page.page_source)


def test_console_keeps_nothing_from_the_network(lp):
    # Every file the pages load is the console's own.
    static = REPO / "tools" / "localplatform" / "velklocal" / "console_static"
    for f in static.iterdir():
        text = f.read_text()
        assert not re.search(r"(src|href)=\"(https?:)?//", text), f.name
        assert "innerHTML" not in text and "<script>" not in text and "style=" not in text, \
            f.name
