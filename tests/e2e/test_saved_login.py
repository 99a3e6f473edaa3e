"""The saved login under ~/.zvelk: logins side by side leave one whole
login, and a token too large to be read back never replaces the one there."""

import json
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from conftest import add_secret, login_keys
from fakeplatform import Reply

TOKEN = "at-e2e2-saved-login"
add_secret(TOKEN)
KEYS = [(f"AK-e2e2-side-{i}", f"sk-e2e2-side-{i}-secret") for i in range(10)]
for _, sk in KEYS:
    add_secret(sk)
USERS = [f"user{i}@example.com" for i in range(10)]


def saved(home):
    return sorted(p.name for p in (home / ".zvelk").iterdir())


def test_logins_side_by_side_leave_one_whole_login(run, platform, home):
    # Each login saves its own kind and removes the other: interleaved, a
    # key pair's save could fall between a password login's save and its
    # removal of the key pair, leaving nothing. The token replies are held
    # until the key-pair logins have started, so that the saves meet.
    state = {}

    def respond(req):
        turn = state["asked"].wait()
        state["go"].wait()
        # Spread over the time the key-pair logins take to start and save.
        time.sleep(turn * 0.001)
        return Reply(body=json.dumps({"access_token": TOKEN}).encode(),
                     content_type="application/json")

    platform.acc.on("POST", "/oauth2/token", respond=respond, times=None)

    def login(who):
        return run(["--config", platform.hosts_file, "login", *who])

    with ThreadPoolExecutor(len(KEYS) + len(USERS)) as pool:
        for _ in range(30):
            state.update(asked=threading.Barrier(len(USERS) + 1, timeout=15),
                         go=threading.Event())
            by_password = [pool.submit(login, [u, "pw-e2e2-side"]) for u in USERS]
            state["asked"].wait()
            by_keys = [pool.submit(login, pair) for pair in KEYS]
            state["go"].set()
            results = [f.result() for f in by_password + by_keys]
            assert [(r.rc, r.out, r.err) for r in results] == [(0, "", "")] * len(results)
            names = saved(home)
            assert names in ([".digestauth"], [".otoken"]), names
            content = json.loads((home / ".zvelk" / names[0]).read_text())
            if names == [".otoken"]:
                assert content["access_token"] == TOKEN
            else:
                assert (content["access_key"], content["secret_key"]) in KEYS


def test_a_token_too_large_to_read_back_replaces_nothing(run, platform, home):
    keys = login_keys(home, *KEYS[0])
    before = keys.read_bytes()
    huge = "at-" + "x" * (2 << 20)
    platform.acc.on("POST", "/oauth2/token", json={"access_token": huge})
    r = run(["--config", platform.hosts_file, "login", USERS[0], "pw-e2e2-side"])
    assert (r.rc, r.err) == (255, ""), r
    assert r.out == "LoginByPassword failed: 9998 -  ==> reply body larger than 1 MiB\n"
    assert keys.read_bytes() == before
    assert saved(home) == [".digestauth"]
