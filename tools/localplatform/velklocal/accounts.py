"""The demo account: its password, its access key pair, the OAuth token
endpoint that issues bearer tokens for it, and the check of every signed
request.

The account is made at the first start of a data directory and kept in
its database (store.py), with the tokens issued for it (as digests), so
that a saved login goes on working after the platform started again.
Nothing secret is built in.
"""

from __future__ import annotations

import base64
import hashlib
import hmac
import secrets
import string
import threading
import time
import urllib.parse

from .server import HttpError, Request, Router, json_reply
from .store import Store, StoreError

DEMO_EMAIL = "demo@velk.local"
DEMO_UID = 1380001

BAD_TOKEN = "bad token"
CLOCK_GRACE = 5  # seconds


def _random_text(length: int) -> str:
    # Letters and digits only: a secret typed as a command-line argument must
    # not begin with "-", or the tool takes it for a flag.
    return "".join(secrets.choice(string.ascii_letters + string.digits) for _ in range(length))


def _digest(token: str) -> str:
    return hashlib.sha256(token.encode()).hexdigest()


def new_account() -> dict:
    return {"email": DEMO_EMAIL, "uid": DEMO_UID, "password": _random_text(16),
            # An access key must not look like a user name of the password
            # login (no "@"), so the tool signs with it instead of asking
            # for a token.
            "access_key": "AK" + secrets.token_hex(10).upper(),
            "secret_key": _random_text(40)}


class Accounts:
    def __init__(self, token_lifetime: int, store: Store):
        """The data directory's account, made now when it has none yet
        (then `made` is true)."""
        self.store = store
        account = store.account()
        self.made = account is None
        if account is None:
            account = new_account()
            store.create_account(account)
        self.email, self.uid = account["email"], account["uid"]
        self.password = account["password"]
        self.access_key, self.secret_key = account["access_key"], account["secret_key"]
        self.token_lifetime = token_lifetime
        self._lock = threading.Lock()
        self._access = {}  # digest of an access token -> absolute expiry (0: never)
        self._refresh = set()  # digests of refresh tokens
        for digest, kind, expiry in store.tokens(time.time()):
            if kind == "refresh":
                self._refresh.add(digest)
            else:
                self._access[digest] = expiry

    # Token endpoint -------------------------------------------------------

    def routes(self) -> Router:
        r = Router()
        r.add("POST", "/oauth2/token", self._token)
        return r

    def _issue(self, refresh: str = "") -> dict:
        """A new access token (and `refresh`, when given), saved first: a
        token the store refused is valid nowhere."""
        access = secrets.token_urlsafe(24)
        # Clients count the lifetime from when the reply reached them, in
        # whole seconds; the grace keeps a token they still trust valid here.
        expiry = time.time() + self.token_lifetime + CLOCK_GRACE if self.token_lifetime > 0 else 0
        tokens = [(_digest(access), "access", expiry)]
        if refresh:
            tokens.append((_digest(refresh), "refresh", 0))
        with self._lock:
            try:
                self.store.add_tokens(tokens)
            except StoreError as e:
                raise HttpError(e.status, str(e))
            self._access[_digest(access)] = expiry
            if refresh:
                self._refresh.add(_digest(refresh))
        return {"access_token": access, "expires_in": max(self.token_lifetime, 0)}

    def _token(self, req: Request, _m) -> object:
        p = {k: v[0] for k, v in req.params().items()}
        if not p.get("client_id"):
            raise HttpError(401, "invalid client")
        grant = p.get("grant_type")
        if grant == "password":
            ok_user = hmac.compare_digest(p.get("username", ""), self.email)
            ok_pass = hmac.compare_digest(p.get("password", "").encode(), self.password.encode())
            if not (ok_user and ok_pass):
                raise HttpError(401, "invalid username or password")
            refresh = secrets.token_urlsafe(24)
            reply = self._issue(refresh)
            reply.update({"refresh_token": refresh, "uid": self.uid,
                          "ssid": secrets.token_hex(8)})
            return json_reply(reply)
        if grant == "refresh_token":
            # The tool keeps using the refresh token saved at login (it does
            # not save refreshed tokens), so refresh tokens stay valid.
            with self._lock:
                known = _digest(p.get("refresh_token", "")) in self._refresh
            if not known:
                raise HttpError(401, "invalid refresh token")
            return json_reply(self._issue())
        raise HttpError(400, "unsupported grant type")

    # Request checks -------------------------------------------------------

    def precheck(self, req: Request) -> None:
        """The check of the headers alone, before the body is read: raises
        the hub's 401 "bad token" unless the request carries a live bearer
        token issued here or an access-key signature by the demo key (its
        signature, over the body too, is checked by check())."""
        auth = req.header("Authorization") or ""
        if auth.startswith("Bearer "):
            if self._token_ok(auth[len("Bearer "):]):
                return
        elif auth.startswith("Vexa "):
            access_key = auth[len("Vexa "):].partition(":")[0]
            if hmac.compare_digest(access_key.encode(), self.access_key.encode()):
                return
        raise HttpError(401, BAD_TOKEN)

    def check(self, req: Request) -> None:
        """Raises the hub's 401 "bad token" unless the request carries a
        live bearer token issued here or a valid access-key signature."""
        auth = req.header("Authorization") or ""
        if auth.startswith("Bearer "):
            if self._token_ok(auth[len("Bearer "):]):
                return
        elif auth.startswith("Vexa ") and self._signature_ok(req, auth[len("Vexa "):]):
            return
        raise HttpError(401, BAD_TOKEN)

    def _token_ok(self, token: str) -> bool:
        with self._lock:
            expiry = self._access.get(_digest(token))
        return expiry is not None and (expiry == 0 or time.time() < expiry)

    def _signature_ok(self, req: Request, credential: str) -> bool:
        # Signed text: the decoded path, "?" and the raw query when there is
        # one, a line feed, and the body of a bare form request.
        access_key, _, signature = credential.partition(":")
        if not hmac.compare_digest(access_key.encode(), self.access_key.encode()):
            return False
        text = urllib.parse.unquote_to_bytes(req.path.encode("latin-1"))
        if req.query:
            text += b"?" + req.query.encode("latin-1")
        text += b"\n"
        if req.header("Content-Type") == "application/x-www-form-urlencoded":
            text += req.body
        mac = hmac.new(self.secret_key.encode(), text, hashlib.sha1).digest()
        return hmac.compare_digest(base64.urlsafe_b64encode(mac), signature.encode("latin-1"))
