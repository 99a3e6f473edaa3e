"""The log service's minute stamps and window ends."""

from datetime import datetime, timezone

import pytest

from .runlogs import RunLogStore, parse_stamp, stamp_of, window_end
from .server import HttpError


@pytest.mark.parametrize("stamp, utc", [
    ("201410261411P0800", "2014-10-26 06:11"),
    ("201410261411S0130", "2014-10-26 15:41"),
    ("202601010000P0000", "2026-01-01 00:00"),
])
def test_stamp_names_the_minute_in_its_zone(stamp, utc):
    when = datetime.fromtimestamp(parse_stamp(stamp), timezone.utc)
    assert when.strftime("%Y-%m-%d %H:%M") == utc


@pytest.mark.parametrize("stamp", ["", "2014102614P0800", "201413261411P0800",
                                   "201410261411X0800", "201410261411P08000"])
def test_bad_stamps_are_refused(stamp):
    with pytest.raises(HttpError) as e:
        parse_stamp(stamp)
    assert (e.value.status, e.value.text) == (400, "invalid time format")


def test_window_to_the_current_minute_runs_up_to_now():
    now = 1_000_000_050.0  # 30 s into its minute
    assert window_end(now - 30, now) == now + 1  # `to` is this minute
    assert window_end(now - 90, now) == now - 90  # a complete earlier minute


T0 = 1_800_000_000.0  # a minute's start: 2027-01-15T08:00:00Z


def test_a_window_is_every_line_in_it_in_order(tmp_path):
    store = RunLogStore(str(tmp_path), keep_bytes=1 << 20)
    for i in range(3000):  # two lines a second, over 25 minutes
        store.add("app01", f"line {i}", T0 + i / 2)
    got = store.window("app01", T0 + 60, T0 + 120).text().split("\n")
    assert got == [f"{stamp_of(T0 + i / 2)} line {i}" for i in range(120, 240)]
    assert store.window("app01", T0 - 600, T0).text() == ""
    assert store.window("no-app", T0, T0 + 60).text() == ""
    # The window to now ends with the newest line, and no line end after it.
    assert store.window("app01", T0, T0 + 3600).text().endswith(
        f"{stamp_of(T0 + 1499.5)} line 2999")


def test_lines_keep_their_order_and_the_files_are_the_log(tmp_path):
    store = RunLogStore(str(tmp_path), keep_bytes=1 << 20)
    store.add("app01", "first", T0 + 10)
    store.add("app01", "clock went back", T0 + 5)  # stamped as the one before it
    store.add("app01", "two\nlines")
    store.add("app01", "x" * 9000, T0 + 20)
    # A restart reads the same files, and a line cut short at the end is ended.
    [seg] = [p for p in (tmp_path / "app01").iterdir()]
    with open(seg, "ab") as f:
        f.write(b"2027-01-15T08:00:30Z cut sh")
    again = RunLogStore(str(tmp_path), keep_bytes=1 << 20)
    again.add("app01", "after the restart")
    lines = again.window("app01", T0, T0 + 1e9).text().split("\n")
    assert [line[:20] for line in lines[:2]] == [stamp_of(T0 + 10)] * 2
    assert [line[21:] for line in lines] == [
        "first", "clock went back", "two\\nlines", "x" * 8192 + " [line cut]", "cut sh",
        "after the restart"]


def test_the_cap_drops_the_oldest_and_a_window_says_so(tmp_path):
    keep = 64 << 10
    store = RunLogStore(str(tmp_path), keep_bytes=keep)
    for i in range(10000):  # 45 bytes a line, one a second
        store.add("app01", f"line {i:06d} " + "x" * 12, T0 + i)
        assert sum(p.stat().st_size for p in (tmp_path / "app01").glob("*.log")) <= keep
    kept = store.window("app01", T0, T0 + 20000).text().split("\n")
    first = int(kept[1].split()[2])
    assert kept[0] == (f"{stamp_of(T0)} platform: lines up to {stamp_of(T0 + first - 1)} "
                       f"were dropped: the run log keeps the newest 0.0625 MiB of each app "
                       f"(--log-keep)")
    assert [int(line.split()[2]) for line in kept[1:]] == list(range(first, 10000))
    assert len(kept) * 45 > keep * 7 // 8
    # A window after the lost lines has no such line; the mark survives a restart.
    assert "platform:" not in store.window("app01", T0 + 9000, T0 + 9060).text()
    again = RunLogStore(str(tmp_path), keep_bytes=keep)
    assert again.window("app01", T0 + 60, T0 + 120).text().startswith(
        f"{stamp_of(T0 + 60)} platform: lines up to")
    again.drop("app01")
    assert not (tmp_path / "app01").exists()
    assert again.window("app01", T0, T0 + 20000).text() == ""


def test_a_window_holds_its_segments_while_the_cap_removes_them(tmp_path):
    store = RunLogStore(str(tmp_path), keep_bytes=8 << 10)
    for i in range(100):
        store.add("app01", f"old {i}", T0)
    w = store.window("app01", T0, T0 + 60)
    for i in range(1000):
        store.add("app01", f"new {i}", T0 + 100)
    text = w.text()
    assert text.split("\n") == [f"{stamp_of(T0)} old {i}" for i in range(100)]
    assert len(text) == w.length
