"""Unpacking uploaded archives: the caps on entries and bytes."""

import io
import tarfile

import pytest

from .archive import Refused, unpack


def tar_of(*files) -> bytes:
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, data in files:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def test_caps_on_entries_and_size(tmp_path):
    path = tmp_path / "a.tar"
    path.write_bytes(tar_of(("velk.yaml", b"run: ./tool\n"), ("a", b"123456"), ("b", b"1")))
    for caps, why in [({"max_entries": 2}, "the archive holds more than 2 entries"),
                      ({"max_total": 15}, "the files add up to more than 15 bytes")]:
        with pytest.raises(Refused, match=f"^{why}$"):
            unpack(str(path), str(tmp_path / "out"), **caps)
        assert not (tmp_path / "out").exists()
    assert unpack(str(path), str(tmp_path / "out"), max_entries=3, max_total=19)[-1] \
        == "Unpacked 3 entries, 19 bytes of files."
