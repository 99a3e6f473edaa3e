"""The data directory: where it is by default, one holder at a time, and
removing trees of any depth."""

import os
import subprocess

import pytest

from .datadir import DataDirError, default_data_dir, hold, open_log, prepare, remove_tree
from .launcher import platform_id


@pytest.mark.parametrize("env, want", [
    ({"XDG_DATA_HOME": "/x/data", "HOME": "/home/u"}, "/x/data/zvelk-localplatform"),
    ({"XDG_DATA_HOME": "", "HOME": "/home/u"}, "/home/u/.local/share/zvelk-localplatform"),
    ({"XDG_DATA_HOME": "rel/data", "HOME": "/home/u"},
     "/home/u/.local/share/zvelk-localplatform"),
    ({"HOME": "/home/u"}, "/home/u/.local/share/zvelk-localplatform"),
])
def test_default_data_dir(env, want):
    assert default_data_dir(env) == want


def test_prepare_makes_it_private_and_refuses_what_is_no_directory(tmp_path):
    made = prepare(str(tmp_path / "a" / "data"))
    assert oct(os.stat(made).st_mode & 0o777) == "0o700"
    os.chmod(made, 0o755)
    prepare(made)
    assert oct(os.stat(made).st_mode & 0o777) == "0o700"
    (tmp_path / "file").write_text("")
    os.symlink(made, tmp_path / "link")
    for name in ("file", "link"):
        with pytest.raises(DataDirError, match="is not a directory$"):
            prepare(str(tmp_path / name))


def test_a_live_holder_is_refused_at_once(tmp_path):
    fd = hold(str(tmp_path), 0, platform_id())
    try:
        with pytest.raises(DataDirError, match="is in use by another local platform"):
            hold(str(tmp_path), 30, platform_id())  # would wait, were we not alive
    finally:
        os.close(fd)
    os.close(hold(str(tmp_path), 0, platform_id()))


def test_remove_tree_goes_deeper_than_python_recursion(tmp_path):
    top = tmp_path / "top"
    subprocess.run(["mkdir", "-p", os.path.join(top, *["d"] * 1500)], check=True)
    assert remove_tree(str(top)) and not top.exists()
    assert remove_tree(str(tmp_path / "never-there"))


def test_a_log_is_opened_only_as_a_file_of_its_own(tmp_path):
    target = tmp_path / "precious"
    target.write_text("keep\n")
    os.symlink(target, tmp_path / "soft")
    os.link(target, tmp_path / "hard")
    for name in ("soft", "hard"):
        with pytest.raises(OSError):
            open_log(str(tmp_path / name))
    fd = open_log(str(tmp_path / "new.log"))
    os.write(fd, b"line\n")
    os.close(fd)
    assert (tmp_path / "new.log").read_text() == "line\n" and target.read_text() == "keep\n"
