"""The streaming multipart reader: parts cut at any read size, the bounds
on its buffer, and the forms it refuses."""

import pytest

from .multipart import MultipartError, MultipartReader, boundary_of

B = b"zvelk-0123456789abcdef"


def form(*parts, close=True, preamble=b""):
    out = preamble
    for i, (head, content) in enumerate(parts):
        out += (b"\r\n" if i else b"") + b"--" + B + b"\r\n" + head + b"\r\n\r\n" + content
    return out + (b"\r\n--" + B + b"--\r\n" if close else b"")


def field(name, value):
    return (b'Content-Disposition: form-data; name="' + name + b'"', value)


def reader(body, step):
    """read(n) that hands out at most `step` bytes at a time, and records
    how much it was asked for."""
    pos = [0]
    asked = []

    def read(n):
        asked.append(n)
        data = body[pos[0]:pos[0] + min(n, step)]
        pos[0] += len(data)
        return data
    return read, asked


def parts_of(body, step, chunk=64):
    read, asked = reader(body, step)
    r = MultipartReader(read, B, chunk=chunk, max_head=256)
    out = []
    while (p := r.next_part()) is not None:
        content = b""
        while data := p.read(7):
            content += data
        out.append((p.name, p.headers.get("content-type"), content))
    return out, asked


# Content with what looks like parts of a delimiter, at every cut.
TRICKY = b"a\r\n--zvelk-0123\r\n-" + b"\r\n--" + B[:-1] + b"x" + b"\r" * 50 + b"end"


@pytest.mark.parametrize("step", [1, 2, 3, 5, 17, 64, 1000])
def test_parts_come_whole_however_the_body_is_cut(step):
    body = form(field(b"token", b"T"), field(b"key", b""),
                (b'Content-Disposition: form-data; name="file"; filename="a\\"b"\r\n'
                 b"Content-Type: application/x-tar", TRICKY * 20),
                preamble=b"ignored preamble\r\n")
    got, asked = parts_of(body, step)
    assert got == [("token", None, b"T"), ("key", None, b""),
                   ("file", "application/x-tar", TRICKY * 20)]
    assert max(asked) <= 64  # never more than one chunk at a time


def test_skipped_parts_and_the_end():
    read, _ = reader(form(field(b"a", b"x" * 500), field(b"b", b"y")), 13)
    r = MultipartReader(read, B, chunk=32)
    assert r.next_part().name == "a"  # content left unread
    p = r.next_part()
    assert (p.name, p.read_small(10)) == ("b", b"y")
    assert r.next_part() is None and r.finished
    assert r.next_part() is None


@pytest.mark.parametrize("case, body, why", [
    ("no closing boundary", form(field(b"token", b"T"), close=False),
     "the form ends before its closing boundary"),
    ("cut in a part's headers", form(field(b"token", b"T"))[:30],
     "the form ends before its closing boundary"),
    ("no delimiter at all", b"just some bytes", "malformed multipart form"),
    ("empty body", b"", "malformed multipart form"),
    ("garbage after a delimiter", b"--" + B + b"xx\r\n", "malformed multipart form"),
    ("a header line without a colon", form((b"Content-Disposition form-data", b"v")),
     "malformed multipart form"),
    ("huge part headers", form((b"X-Big: " + b"h" * 10000, b"v")),
     "the headers of a form part are too long"),
])
def test_bad_forms_are_refused(case, body, why):
    read, asked = reader(body, 50)
    r = MultipartReader(read, B, chunk=64, max_head=256)
    with pytest.raises(MultipartError) as e:
        while (p := r.next_part()) is not None:
            p.skip()
    assert str(e.value) == why, case
    assert sum(asked) <= 64 * 8 or case == "huge part headers" and sum(asked) < 600


def test_a_field_longer_than_its_limit_is_refused_without_reading_it_all():
    read, asked = reader(form(field(b"token", b"t" * 100000)), 1 << 20)
    r = MultipartReader(read, B, chunk=1024)
    with pytest.raises(MultipartError) as e:
        r.next_part().read_small(4096)
    assert str(e.value) == "the form field token is too long"
    assert sum(asked) < 8192


@pytest.mark.parametrize("ctype, want", [
    ("multipart/form-data; boundary=abc", b"abc"),
    ('multipart/form-data; boundary="a b"', b"a b"),
    ("Multipart/Form-Data;charset=x; boundary=abc", b"abc"),
    ("multipart/form-data", None),
    ("multipart/form-data; boundary=" + "x" * 71, None),
    ("application/x-www-form-urlencoded", None),
    (None, None),
])
def test_boundary_of_the_content_type(ctype, want):
    assert boundary_of(ctype) == want
