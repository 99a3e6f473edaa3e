"""The records' database: its layout steps and what a later start reads back."""

import sqlite3

import pytest

from . import store as store_module
from .model import BUILD_SUCCESS, App, Instance
from .store import LAYOUT, Store, StoreError, migrate, read_account


def layout(path) -> int:
    conn = sqlite3.connect(path)
    try:
        return conn.execute("SELECT version FROM schema_version").fetchone()[0]
    finally:
        conn.close()


def test_a_new_file_gets_the_current_layout_and_a_second_open_changes_nothing(tmp_path):
    db = tmp_path / "platform.db"
    Store(str(db)).close()
    assert layout(db) == LAYOUT
    Store(str(db)).close()
    assert layout(db) == LAYOUT
    assert oct(db.stat().st_mode & 0o777) == "0o600"


def test_a_layout_newer_than_the_platforms_is_refused(tmp_path):
    db = tmp_path / "platform.db"
    Store(str(db)).close()
    conn = sqlite3.connect(db)
    conn.execute("UPDATE schema_version SET version = ?", (LAYOUT + 1,))
    conn.commit()
    conn.close()
    with pytest.raises(StoreError, match=rf"^its layout {LAYOUT + 1} is newer than this "
                                         rf"platform's \({LAYOUT}\)"):
        Store(str(db))


def test_steps_run_in_order_and_a_failed_one_leaves_nothing_of_itself(tmp_path, monkeypatch):
    db = str(tmp_path / "platform.db")
    steps = ["CREATE TABLE a (x INTEGER);",
             "INSERT INTO a VALUES (1); CREATE TABLE b (y INTEGER);",
             "INSERT INTO a VALUES (2); NOT SQL;"]
    monkeypatch.setattr(store_module, "MIGRATIONS", steps[:2])
    monkeypatch.setattr(store_module, "LAYOUT", 2)
    conn = sqlite3.connect(db, isolation_level=None)
    assert migrate(conn) == 0
    monkeypatch.setattr(store_module, "MIGRATIONS", steps)
    monkeypatch.setattr(store_module, "LAYOUT", 3)
    with pytest.raises(sqlite3.Error):
        migrate(conn)
    # Layout 2 as it was: the third step's insert is gone with it.
    assert conn.execute("SELECT version FROM schema_version").fetchone()[0] == 2
    assert conn.execute("SELECT x FROM a").fetchall() == [(1,)]
    conn.close()


def test_what_is_saved_is_read_back_at_the_next_start(tmp_path):
    (tmp_path / "a?b#c").mkdir()  # characters of a URI, which the read-only open uses
    db = str(tmp_path / "a?b#c" / "platform.db")
    s = Store(db)
    account = {"email": "demo@velk.local", "uid": 7, "password": "pw",
               "access_key": "AK1", "secret_key": "sk"}
    s.create_account(account)
    first = App(name="first-app", owner=7, acl_mode=1, desc="d", create_time=5,
                flavor="M2C4", envs={"A": "b"}, acl_list=[7], access_port=40001)
    second = App(name="second-app", owner=7, acl_mode=2, desc="", create_time=6)
    for app in (first, second):
        s.save_app(app)
    v1 = first.new_version(desc="one", log_lines=["built"], log_id="L1", source="build")
    v1.status, v1.run, v1.env = BUILD_SUCCESS, "./app", {"X": "1"}
    v2 = first.new_version(desc="two", log_lines=[], log_id="L2", source="image", image="i")
    first.production = 1
    for v in (v1, v2):
        s.save_version(first, v)
    first.instances = [Instance(index=1, version=1, flavor="M2C4", started_at=9,
                                runner=object()),
                       Instance(index=2, version=1, flavor="M2C4", pending_version=2)]
    s.save_app(first)
    s.delete_versions(first, [v2.id])
    s.add_token("d1", "refresh", 0)
    s.add_token("d2", "access", 1.0)  # expired
    s.close()

    s = Store(db)
    assert s.account() == account
    assert read_account(db) == {k: account[k] for k in ("email", "password", "access_key",
                                                       "secret_key")}
    assert s.tokens(now=2.0) == [("d1", "refresh", 0)]
    apps = s.load_apps()
    assert [a.name for a in apps] == ["first-app", "second-app"]
    got = apps[0]
    assert (got.acl_mode, got.desc, got.flavor, got.envs, got.acl_list, got.production,
            got.next_version, got.access_port) == (1, "d", "M2C4", {"A": "b"}, [7], 1, 3, 40001)
    assert list(got.versions) == [1]
    v = got.versions[1]
    assert (v.id, v.desc, v.status, v.run, v.env, v.log_lines, v.source) == \
        (v1.id, "one", BUILD_SUCCESS, "./app", {"X": "1"}, ["built"], "build")
    assert [(i.index, i.restore_running, i.pending_version, i.started_at)
            for i in got.instances] == [(1, True, 0, 9), (2, False, 2, 0)]
    s.delete_app("first-app")
    assert [a.name for a in s.load_apps()] == ["second-app"]
    s.close()


def test_version_ids_are_unique_even_for_the_same_app_and_number():
    def make():
        return App(name="same-app", owner=1, acl_mode=2, desc="", create_time=1)
    a, b = make(), make()
    va = a.new_version(desc="", log_lines=[], log_id="x", source="build")
    vb = b.new_version(desc="", log_lines=[], log_id="y", source="build")
    assert va.number == vb.number == 1 and va.id != vb.id
