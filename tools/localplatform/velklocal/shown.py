"""Text from an upload (file names, link targets, velk.yaml values) made
safe to show in a build log."""

from __future__ import annotations

import unicodedata

# Control and format characters, line and paragraph separators: a name
# holding one could end a line of the log and fake the next, or move the
# cursor of the terminal it is shown on.
_ESCAPED = {"Cc", "Cf", "Zl", "Zp", "Cs"}


def shown(text: str) -> str:
    """`text` with every control or format character, line separator and
    byte that was not UTF-8 (a surrogate escape, as tarfile and os decode
    names) written as "\\x" and two lower-case hex digits per byte."""
    if text.isprintable():
        return text
    out = []
    for ch in text:
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that was not UTF-8
            out.append(f"\\x{code - 0xDC00:02x}")
        elif unicodedata.category(ch) in _ESCAPED:
            out.append("".join(f"\\x{b:02x}" for b in ch.encode("utf-8", "surrogatepass")))
        else:
            out.append(ch)
    return "".join(out)
