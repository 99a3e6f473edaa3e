"""A multipart/form-data reader that parses a body as it arrives.

It reads through `read(n)` (at most n bytes, b"" at the end) into a buffer
that never holds more than one read and a delimiter's length, so a part of
any size passes through in pieces: next_part() returns the next part's
headers, and the part's read() returns its content up to the delimiter.
Errors are MultipartError, whose text says what is wrong with the form.
"""

from __future__ import annotations

import re
from typing import Callable, Optional

CHUNK = 1 << 16
MAX_HEAD = 16 << 10  # the headers of one part
MAX_BOUNDARY = 70
BOUNDARY_PARAM = re.compile(r'(?i)multipart/form-data\s*;(?:.*;)?\s*boundary=("[^"]+"|[^";\s]+)')
NAME_PARAM = re.compile(r'(?i);\s*name="((?:[^"\\]|\\.)*)"|;\s*name=([^";\s]+)')
ESCAPE = re.compile(r"\\(.)")


class MultipartError(Exception):
    pass


def boundary_of(content_type: Optional[str]) -> Optional[bytes]:
    """The boundary of a multipart/form-data Content-Type, or None."""
    m = BOUNDARY_PARAM.match((content_type or "").strip())
    if not m:
        return None
    value = m.group(1).strip('"')
    if not 0 < len(value) <= MAX_BOUNDARY:
        return None
    try:
        return value.encode("ascii")
    except UnicodeEncodeError:
        return None


class Part:
    """One part: its headers (lower-case names) and its content, read in
    pieces through read()."""

    def __init__(self, form: "MultipartReader", headers: dict):
        self._form = form
        self.headers = headers
        self.name = _param_name(headers.get("content-disposition", ""))
        self.done = False

    def read(self, n: int = CHUNK) -> bytes:
        """Up to n bytes of the content; b"" once it has all been read."""
        if self.done:
            return b""
        data, self.done = self._form._content(n)
        return data

    def read_small(self, limit: int) -> bytes:
        """The whole content, which must not exceed `limit` bytes."""
        out = b""
        while not self.done:
            out += self.read(limit + 1 - len(out))
            if len(out) > limit:
                raise MultipartError(f"the form field {self.name} is too long")
        return out

    def skip(self) -> None:
        while not self.done:
            self.read()


def _param_name(disposition: str) -> str:
    m = NAME_PARAM.search(disposition)
    if not m:
        return ""
    if m.group(1) is not None:
        return ESCAPE.sub(r"\1", m.group(1))
    return m.group(2)


class MultipartReader:
    def __init__(self, read: Callable[[int], bytes], boundary: bytes, chunk: int = CHUNK,
                 max_head: int = MAX_HEAD):
        self._read = read
        self._delim = b"\r\n--" + boundary
        self._chunk = max(chunk, len(self._delim) + 4)
        self._max_head = max_head
        # A body may begin with the first delimiter, without the line end
        # that comes before every later one.
        self._buf = b"\r\n"
        self._eof = False
        self._part: Optional[Part] = None
        self._started = False
        self.finished = False  # the closing delimiter has been read

    def _fill(self) -> bool:
        """Reads more into the buffer; False at the end of the body."""
        if self._eof:
            return False
        data = self._read(self._chunk)
        if not data:
            self._eof = True
            return False
        self._buf += data
        return True

    def _need(self, n: int) -> None:
        while len(self._buf) < n:
            if not self._fill():
                raise MultipartError("the form ends before its closing boundary")

    def next_part(self) -> Optional[Part]:
        """The next part, its content not read yet; None after the closing
        delimiter. The content of the part before is skipped."""
        if self.finished:
            return None
        if self._part is not None:
            self._part.skip()
        elif not self._started:
            self._skip_preamble()
        self._started = True
        # Just after a delimiter: "--" closes the form, CRLF starts a part.
        self._need(2)
        if self._buf[:2] == b"--":
            self.finished = True
            self._part = None
            return None
        if self._buf[:2] != b"\r\n":
            raise MultipartError("malformed multipart form")
        self._buf = self._buf[2:]
        head = self._head()
        headers = {}
        for line in head.split(b"\r\n"):
            name, sep, value = line.partition(b":")
            if not sep or not name.strip():
                raise MultipartError("malformed multipart form")
            headers[name.strip().decode("latin-1").lower()] = value.strip().decode(
                "utf-8", "replace")
        self._part = Part(self, headers)
        return self._part

    def _skip_preamble(self) -> None:
        while True:
            i = self._buf.find(self._delim)
            if i >= 0:
                self._buf = self._buf[i + len(self._delim):]
                return
            # Keep what may be the start of a delimiter.
            self._buf = self._buf[-(len(self._delim) - 1):]
            if not self._fill():
                raise MultipartError("malformed multipart form")

    def _head(self) -> bytes:
        start = 0
        while True:
            i = self._buf.find(b"\r\n\r\n", start)
            if i >= 0:
                if i > self._max_head:
                    break
                head, self._buf = self._buf[:i], self._buf[i + 4:]
                return head
            if len(self._buf) > self._max_head:
                break
            start = max(0, len(self._buf) - 3)
            if not self._fill():
                raise MultipartError("the form ends before its closing boundary")
        raise MultipartError("the headers of a form part are too long")

    def _content(self, n: int) -> tuple:
        """(up to n bytes of the current part, whether the part has ended)."""
        keep = len(self._delim) - 1
        while True:
            i = self._buf.find(self._delim)
            if i >= 0:
                if i > n:
                    data, self._buf = self._buf[:n], self._buf[n:]
                    return data, False
                data, self._buf = self._buf[:i], self._buf[i + len(self._delim):]
                return data, True
            if len(self._buf) > keep:
                # No delimiter in the buffer: all but its last bytes (which
                # may begin one) are content.
                take = min(n, len(self._buf) - keep)
                data, self._buf = self._buf[:take], self._buf[take:]
                return data, False
            if not self._fill():
                raise MultipartError("the form ends before its closing boundary")
