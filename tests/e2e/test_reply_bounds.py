"""Replies past the bound the tool gives them: refused with the reason and
the request id, before they can take the memory."""

import re
import resource

import pytest

from conftest import login_keys, sanitized_build, unstamp

REQID_LINE = re.compile(r"Request ID: [A-Za-z0-9_-]{16}\n")
MiB = 1 << 20


@pytest.fixture
def hub(run, platform, home):
    login_keys(home, "AK-e2e2-bounds", "sk-e2e2-bounds-secret")

    def _hub(*args, **kw):
        return run(["--config", platform.hosts_file, *args], **kw)
    return _hub


def names_of(size):
    body = b'["' + b'",\n"'.join(b"app-%07d" % i for i in range(size // 13)) + b'"]'
    assert len(body) >= size - 16
    return body


@pytest.mark.parametrize("args,path,body,prefix,reason", [
    (["list"], "/velks", names_of(33 * MiB), "Failed to list velk apps: ",
     "reply body larger than 32 MiB"),
    (["info", "a"], "/velks/a", b'{"velk":"a","desc":"' + b"d" * (5 * MiB) + b'"}',
     "Failed to get detailed info of a: ", "reply body larger than 4 MiB"),
], ids=["list", "record"])
def test_a_reply_past_its_bound_is_refused(hub, platform, args, path, body, prefix, reason):
    platform.hub.on("GET", path, body=body, content_type="application/json")
    # A limit on the run, not a time it must keep: 32 MiB decoded under
    # the sanitizer on a busy machine take a while.
    r = hub(*args, timeout=120)
    assert r.rc == 1, r
    first, rest = unstamp(r.err).split("\n", 1)
    assert first == prefix + reason
    assert REQID_LINE.fullmatch(rest), r.err


def test_a_long_list_within_its_bound_is_shown(hub, platform):
    body = names_of(6 * MiB)
    platform.hub.on("GET", "/velks", body=body, content_type="application/json")
    r = hub("list", timeout=120)
    assert (r.rc, r.err) == (0, ""), r
    assert r.out.count("\n") == body.count(b",") + 1


@pytest.mark.skipif(sanitized_build(), reason="the sanitizer's shadow memory needs no limit")
def test_a_huge_json_error_body_is_kept_to_its_bound(hub, platform):
    # Read whole and decoded, 120 MiB would take far more than this limit.
    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (256 * MiB, 256 * MiB))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    body = b'{"error":"' + b"e" * (120 * MiB) + b'"}'
    platform.hub.on("GET", "/velks", status=500, body=body, content_type="application/json")
    r = hub("list", preexec_fn=limit_memory, timeout=60)
    assert (r.rc, r.out) == (1, ""), r
    assert re.search(r' \.\.\. \(error text cut, \d+ more bytes\)\n', r.err), r.err[-200:]
