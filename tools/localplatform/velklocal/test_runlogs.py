"""The log service's minute stamps and window ends."""

from datetime import datetime, timezone

import pytest

from .runlogs import parse_stamp, window_end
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
