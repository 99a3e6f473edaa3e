"""The platform's records on disk: one SQLite database in the data
directory, in WAL mode, every change in a transaction of its own that is
committed before the change is answered. A change that fails (a full disk)
leaves nothing of itself and raises StoreError with SQLite's cause.

The layout has a version (the table schema_version); a database made by
an older platform is brought up to date by MIGRATIONS at open, one made
by a newer one is refused rather than misread. Secrets of the demo
account are kept as they are (the signature check needs the secret key
itself): the file is 0600 in the 0700 data directory. Tokens are kept as
their SHA-256 only.
"""

from __future__ import annotations

import json
import os
import sqlite3
import threading
import urllib.parse
from typing import Optional

from .model import App, Instance, Version

# MIGRATIONS[n] takes a database from layout n to n + 1; layout 0 is an
# empty file. Append only: a release never changes a step it shipped.
MIGRATIONS = [
    """
    CREATE TABLE account (
        id INTEGER PRIMARY KEY CHECK (id = 1),
        email TEXT NOT NULL, uid INTEGER NOT NULL, password TEXT NOT NULL,
        access_key TEXT NOT NULL, secret_key TEXT NOT NULL);
    CREATE TABLE tokens (
        digest TEXT PRIMARY KEY, kind TEXT NOT NULL, expiry REAL NOT NULL);
    CREATE TABLE apps (
        name TEXT PRIMARY KEY, owner INTEGER NOT NULL, acl_mode INTEGER NOT NULL,
        desc TEXT NOT NULL, create_time INTEGER NOT NULL, flavor TEXT NOT NULL,
        envs TEXT NOT NULL, acl_list TEXT NOT NULL, production INTEGER NOT NULL,
        next_version INTEGER NOT NULL, access_port INTEGER NOT NULL);
    CREATE TABLE versions (
        id TEXT PRIMARY KEY,
        app TEXT NOT NULL REFERENCES apps (name) ON DELETE CASCADE,
        number INTEGER NOT NULL, desc TEXT NOT NULL, create_at INTEGER NOT NULL,
        status INTEGER NOT NULL, source TEXT NOT NULL, log_id TEXT NOT NULL,
        log_lines TEXT NOT NULL, result_lines TEXT NOT NULL, run TEXT NOT NULL,
        env TEXT NOT NULL, image TEXT NOT NULL,
        UNIQUE (app, number));
    CREATE TABLE instances (
        app TEXT NOT NULL REFERENCES apps (name) ON DELETE CASCADE,
        idx INTEGER NOT NULL, version INTEGER NOT NULL, flavor TEXT NOT NULL,
        started_at INTEGER NOT NULL, pending_version INTEGER NOT NULL,
        running INTEGER NOT NULL,
        PRIMARY KEY (app, idx));
    """,
]
LAYOUT = len(MIGRATIONS)


class StoreError(Exception):
    """The database cannot be used, or a change was not saved (and nothing
    of it was): the text says why. `status` is that of a request it
    refused: 507 (Insufficient Storage) when the disk is full, else 500."""

    def __init__(self, text: str, status: int = 500):
        super().__init__(text)
        self.status = status


# The causes a user can act on, by SQLite's primary result code; the rest
# keep SQLite's own text.
_CAUSES = {sqlite3.SQLITE_FULL: "disk full", sqlite3.SQLITE_IOERR: "disk I/O error",
           sqlite3.SQLITE_READONLY: "the database is read-only"}


def _not_saved(e: sqlite3.Error) -> StoreError:
    """The StoreError of a change that failed with `e`."""
    code = getattr(e, "sqlite_errorcode", 0) & 0xFF
    cause = _CAUSES.get(code, "")
    text = f"{cause} ({e})" if cause and cause != str(e) else str(e)
    return StoreError(f"the change was not saved: {text}",
                      507 if code == sqlite3.SQLITE_FULL else 500)


def migrate(conn: sqlite3.Connection) -> int:
    """Brings the database to LAYOUT, each step in one transaction; returns
    the layout it had before."""
    conn.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")
    row = conn.execute("SELECT version FROM schema_version").fetchone()
    if row is None:
        conn.execute("INSERT INTO schema_version VALUES (0)")
        have = 0
    else:
        have = row[0]
    if have > LAYOUT:
        raise StoreError(f"its layout {have} is newer than this platform's ({LAYOUT}); "
                         "use a newer platform or another data directory")
    for step in range(have, LAYOUT):
        # executescript commits what is open first; the step is one
        # transaction of its own, and a failed one leaves nothing of it.
        try:
            conn.executescript(f"BEGIN IMMEDIATE;\n{MIGRATIONS[step]}\n"
                               f"UPDATE schema_version SET version = {step + 1};\nCOMMIT;")
        except sqlite3.Error:
            if conn.in_transaction:
                conn.execute("ROLLBACK")
            raise
    return have


class Store:
    def __init__(self, path: str):
        """Opens (or makes, 0600) the database at `path`; StoreError when it
        cannot be used."""
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
            os.close(fd)
            # Autocommit: transactions are the explicit ones below.
            self._conn = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
            self._conn.execute("PRAGMA busy_timeout = 5000")
            mode = self._conn.execute("PRAGMA journal_mode = WAL").fetchone()[0]
            if mode != "wal":
                raise StoreError(f"it cannot be put in WAL mode ({mode})")
            # A commit survives the platform's death (it is in the log the
            # kernel holds); NORMAL skips the fsync per commit, which only a
            # loss of power could make count.
            self._conn.execute("PRAGMA synchronous = NORMAL")
            self._conn.execute("PRAGMA foreign_keys = ON")
            migrate(self._conn)
        except (OSError, sqlite3.Error) as e:
            raise StoreError(str(e))
        self._lock = threading.Lock()

    def close(self) -> None:
        with self._lock:
            self._conn.close()

    def _tx(self, statements: list) -> None:
        """Runs (sql, args) pairs in one transaction: all of them are saved,
        or none and StoreError says why."""
        with self._lock:
            try:
                self._rollback()  # one a failed rollback left open
                self._conn.execute("BEGIN IMMEDIATE")
                for sql, args in statements:
                    self._conn.execute(sql, args)
                self._conn.execute("COMMIT")
            except sqlite3.Error as e:
                self._rollback()
                raise _not_saved(e) from e
            except BaseException:
                self._rollback()
                raise

    def _rollback(self) -> None:
        # SQLite ends the transaction itself after some errors (a full disk,
        # an I/O error): a ROLLBACK then would fail, and its "no transaction
        # is active" would hide the cause. One that fails is tried again by
        # the next change, so that the connection stays usable.
        if self._conn.in_transaction:
            try:
                self._conn.execute("ROLLBACK")
            except sqlite3.Error:
                pass

    def _all(self, sql: str, args: tuple = ()) -> list:
        with self._lock:
            return self._conn.execute(sql, args).fetchall()

    # The demo account and its tokens ----------------------------------------

    def account(self) -> Optional[dict]:
        rows = self._all("SELECT email, uid, password, access_key, secret_key FROM account")
        if not rows:
            return None
        return dict(zip(("email", "uid", "password", "access_key", "secret_key"), rows[0]))

    def create_account(self, a: dict) -> None:
        self._tx([("INSERT INTO account VALUES (1, ?, ?, ?, ?, ?)",
                   (a["email"], a["uid"], a["password"], a["access_key"], a["secret_key"]))])

    def add_tokens(self, tokens: list) -> None:
        """(digest, kind, expiry) of each, in one transaction."""
        self._tx([("INSERT OR REPLACE INTO tokens VALUES (?, ?, ?)", t) for t in tokens])

    def tokens(self, now: float) -> list:
        """(digest, kind, expiry) of the tokens still valid at `now`; the
        others are removed."""
        self._tx([("DELETE FROM tokens WHERE expiry > 0 AND expiry < ?", (now,))])
        return self._all("SELECT digest, kind, expiry FROM tokens")

    # Apps, versions and instances -------------------------------------------

    def save_app(self, app: App) -> None:
        """The app's own fields and its instances."""
        self._tx([_app_row(app), *_instance_rows(app)])

    def save_version(self, app: App, v: Version) -> None:
        """The version and the app (its next number) together."""
        self._tx([_app_row(app), _version_row(app.name, v)])

    def delete_versions(self, app: App, ids: list) -> None:
        self._tx([_app_row(app)] + [("DELETE FROM versions WHERE id = ?", (i,)) for i in ids])

    def delete_app(self, name: str) -> None:
        self._tx([("DELETE FROM apps WHERE name = ?", (name,))])

    def load_apps(self) -> list:
        """Every app with its versions and instances, in the order they were
        made (the records only: no runner, no access port open)."""
        apps = {}
        for (name, owner, acl_mode, desc, create_time, flavor, envs, acl_list, production,
             next_version, access_port) in self._all(
                "SELECT name, owner, acl_mode, desc, create_time, flavor, envs, acl_list, "
                "production, next_version, access_port FROM apps ORDER BY rowid"):
            apps[name] = App(name=name, owner=owner, acl_mode=acl_mode, desc=desc,
                             create_time=create_time, flavor=flavor, envs=json.loads(envs),
                             acl_list=json.loads(acl_list), production=production,
                             next_version=next_version, access_port=access_port)
        for (vid, app, number, desc, create_at, status, source, log_id, log_lines,
             result_lines, run, env, image) in self._all(
                "SELECT id, app, number, desc, create_at, status, source, log_id, log_lines, "
                "result_lines, run, env, image FROM versions ORDER BY app, number"):
            apps[app].versions[number] = Version(
                id=vid, number=number, desc=desc, create_at=create_at, status=status,
                source=source, log_id=log_id, log_lines=json.loads(log_lines),
                result_lines=json.loads(result_lines), run=run, env=json.loads(env),
                image=image)
        for app, idx, version, flavor, started_at, pending, running in self._all(
                "SELECT app, idx, version, flavor, started_at, pending_version, running "
                "FROM instances ORDER BY app, idx"):
            inst = Instance(index=idx, version=version, flavor=flavor, started_at=started_at,
                            pending_version=pending)
            inst.restore_running = bool(running)
            apps[app].instances.append(inst)
        return list(apps.values())


def _app_row(app: App) -> tuple:
    return ("INSERT INTO apps VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name) DO "
            "UPDATE SET owner = excluded.owner, acl_mode = excluded.acl_mode, "
            "desc = excluded.desc, flavor = excluded.flavor, envs = excluded.envs, "
            "acl_list = excluded.acl_list, production = excluded.production, "
            "next_version = excluded.next_version, access_port = excluded.access_port",
            (app.name, app.owner, app.acl_mode, app.desc, app.create_time, app.flavor,
             json.dumps(app.envs), json.dumps(app.acl_list), app.production,
             app.next_version, app.access_port))


def _instance_rows(app: App) -> list:
    rows = [("DELETE FROM instances WHERE app = ?", (app.name,))]
    for i in app.instances:
        rows.append(("INSERT INTO instances VALUES (?, ?, ?, ?, ?, ?, ?)",
                     (app.name, i.index, i.version, i.flavor, i.started_at, i.pending_version,
                      int(i.runner is not None))))
    return rows


def _version_row(app_name: str, v: Version) -> tuple:
    return ("INSERT OR REPLACE INTO versions VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (v.id, app_name, v.number, v.desc, v.create_at, v.status, v.source, v.log_id,
             json.dumps(v.log_lines), json.dumps(v.result_lines), v.run, json.dumps(v.env),
             v.image))


def read_account(path: str) -> Optional[dict]:
    """The demo account of the database at `path`, opened read-only (a
    platform may be running on it); None when there is none."""
    if not os.path.isfile(path):
        return None
    try:
        conn = sqlite3.connect(f"file:{urllib.parse.quote(os.path.abspath(path))}?mode=ro",
                               uri=True)
    except sqlite3.Error as e:
        raise StoreError(str(e))
    try:
        row = conn.execute("SELECT email, password, access_key, secret_key FROM account"
                           ).fetchone()
    except sqlite3.Error as e:
        raise StoreError(str(e))
    finally:
        conn.close()
    return dict(zip(("email", "password", "access_key", "secret_key"), row)) if row else None
