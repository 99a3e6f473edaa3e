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
    v1 = first.draft_version(desc="one", log_lines=["built"], log_id="L1", source="build")
    v1.status, v1.run, v1.env = BUILD_SUCCESS, "./app", {"X": "1"}
    first.add_version(v1)
    v2 = first.draft_version(desc="two", log_lines=[], log_id="L2", source="image", image="i")
    first.add_version(v2)
    first.production = 1
    for v in (v1, v2):
        s.save_version(first, v)
    first.instances = [Instance(index=1, version=1, flavor="M2C4", started_at=9,
                                runner=object()),
                       Instance(index=2, version=1, flavor="M2C4", pending_version=2)]
    s.save_app(first)
    s.delete_versions(first, [v2.id])
    s.add_tokens([("d1", "refresh", 0), ("d2", "access", 1.0)])  # d2 expired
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
    va = a.draft_version(desc="", log_lines=[], log_id="x", source="build")
    vb = b.draft_version(desc="", log_lines=[], log_id="y", source="build")
    assert va.number == vb.number == 1 and va.id != vb.id


def full_error() -> sqlite3.OperationalError:
    e = sqlite3.OperationalError("database or disk is full")
    e.sqlite_errorcode, e.sqlite_errorname = sqlite3.SQLITE_FULL, "SQLITE_FULL"
    return e


class FullAtCommit:
    """A store's connection on a disk that fills up at the commit, as a
    full tmpfs does: SQLite rolls the transaction back itself and says
    "database or disk is full". `full` turns it on and off;
    `failed_rollbacks` makes that many ROLLBACKs fail first."""

    def __init__(self, conn: sqlite3.Connection):
        self._conn = conn
        self.full = True
        self.failed_rollbacks = 0

    @property
    def in_transaction(self) -> bool:
        return self._conn.in_transaction

    def execute(self, sql: str, args: tuple = ()):
        if self.full and sql == "COMMIT":
            if self.failed_rollbacks:
                raise full_error()  # still in the transaction
            self._conn.execute("ROLLBACK")
            raise full_error()
        if sql == "ROLLBACK" and self.failed_rollbacks:
            self.failed_rollbacks -= 1
            raise sqlite3.OperationalError("disk I/O error")
        return self._conn.execute(sql, args)

    def close(self) -> None:
        self._conn.close()


def fill_pages(s: Store) -> None:
    # No page beyond those the file has: a change that needs one fails in
    # its statement, and SQLite ends the transaction.
    n = s._conn.execute("PRAGMA page_count").fetchone()[0]
    s._conn.execute(f"PRAGMA max_page_count = {n}")


def full_at_commit(s: Store) -> None:
    s._conn = FullAtCommit(s._conn)


def full_at_commit_after_a_failed_rollback(s: Store) -> None:
    full_at_commit(s)
    s._conn.failed_rollbacks = 1


def read_only(s: Store) -> None:
    s._conn.execute("PRAGMA query_only = ON")


def lift(s: Store) -> None:
    if isinstance(s._conn, FullAtCommit):
        s._conn = s._conn._conn
    s._conn.execute("PRAGMA max_page_count = 1073741823")
    s._conn.execute("PRAGMA query_only = OFF")


FULL = "the change was not saved: disk full (database or disk is full)"


# Each fault: how the store is made to fail, and whether every change fails
# or only one that needs pages the file does not have.
@pytest.mark.parametrize("fault, every, status, text", [
    (fill_pages, False, 507, FULL),
    (full_at_commit, True, 507, FULL),
    (full_at_commit_after_a_failed_rollback, True, 507, FULL),
    (read_only, True, 500, "the change was not saved: the database is read-only "
                           "(attempt to write a readonly database)"),
])
def test_a_failed_change_names_its_cause_leaves_nothing_and_the_next_one_is_saved(
        tmp_path, fault, every, status, text):
    db = str(tmp_path / "platform.db")
    s = Store(db)
    app = App(name="kept-app", owner=7, acl_mode=2, desc="before", create_time=1,
              envs={"A": "1"}, instances=[Instance(index=1, version=1, flavor="M1C2")])
    s.save_app(app)
    fault(s)
    refused = App(name="kept-app", owner=7, acl_mode=0, desc="refused", create_time=1,
                  envs={"A": "1", "BIG": "x" * 100_000})  # more pages than the file has
    changes = [lambda: s.save_app(refused)]
    if every:
        changes += [lambda: s.delete_app("kept-app"), lambda: s.add_tokens([("d", "access", 0)])]
    for change in changes:
        with pytest.raises(StoreError) as e:
            change()
        # Not "cannot rollback - no transaction is active", nor a
        # transaction left open for the next change to trip on.
        assert (str(e.value), e.value.status) == (text, status)
    lift(s)
    got = s.load_apps()
    assert [(a.desc, a.acl_mode, a.envs, len(a.instances)) for a in got] == \
        [("before", 2, {"A": "1"}, 1)]
    assert s.tokens(now=0) == []
    app.desc = "after"
    s.save_app(app)
    s.close()
    assert [a.desc for a in Store(db).load_apps()] == ["after"]
