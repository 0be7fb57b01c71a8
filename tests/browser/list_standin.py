"""A stand-in for the service's fleet list, for the page's test only.

It sits in front of a real `legctl serve` and passes every request through,
except the three the page's list uses, which it answers itself from the
service's full list (GET /v1/legs), the reasons of the explanations and the
store's notes and bond names:

  GET /v1/legs?limit&after&state&problems=true&bond&q&sort&order
      -> {"legs": [ROW...], "next": CURSOR|null, "change": N}
  GET /v1/legs/summary?(the same filters)
      -> {"counts": {STATE: N}, "total": N, "bonds": [...], "change": N}
  GET /v1/changes?since=N -> {"change": M, "legs": [ids], "more": false}

with ETag and If-None-Match, and gzip when asked. Each change of a leg's row
in the service's list counts one change.
"""

import gzip
import hashlib
import http.server
import json
import sqlite3
import threading
import urllib.error
import urllib.parse
import urllib.request

SEVERITY = ["down", "flapping", "warn", "not monitored", "testing", "up"]
TYPE_NAMES = {"interfaceleg": "Interface leg", "mobilebroadbandleg": "Mobile broadband leg"}
SORTS = {
    "severity": lambda row: (SEVERITY.index(row["overall_state"]), row["id"]),
    "id": lambda row: row["id"],
    "bond": lambda row: (row["bond_name"] or "", row["id"]),
    "type": lambda row: (row["type_name"] or "", row["id"]),
    "text": lambda row: (row["text"], row["id"]),
    "reported": lambda row: (row["last_reported"] or "", row["id"]),
}


class Fleet:
    """The rows of the service's list as the new list has them, with a change
    counter that each changed row increases."""

    def __init__(self, upstream, store):
        self.upstream = upstream
        self.store = store
        self.lock = threading.Lock()
        self.change = 0
        self.rows = {}      # id -> row
        self.reasons = {}   # (id, change) -> reason

    def get(self, path, authorization):
        request = urllib.request.Request(self.upstream + path, headers={"Authorization": authorization})
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())

    def refresh(self, authorization):
        listed = self.get("/v1/legs", authorization)
        with sqlite3.connect(self.store) as db:
            notes = dict(db.execute("SELECT id, note FROM zkcore_leg"))
            names = dict(db.execute("SELECT id, name FROM zkcore_bond"))
        with self.lock:
            seen = set()
            for leg in listed:
                reported = [t for t in (leg["bonder_reported"], leg["aggregator_reported"]) if t]
                row = {"id": leg["id"], "type": leg["type"], "bond": leg["bond"], "link_mode": leg["link_mode"],
                       "tunnel_port": leg["tunnel_port"], "overall_state": leg["overall_state"], "text": leg["text"],
                       "bond_name": names.get(leg["bond"]), "note": notes.get(leg["id"], ""),
                       "type_name": TYPE_NAMES.get(leg["type"], leg["type"]),
                       "last_reported": max(reported) if reported else None}
                seen.add(leg["id"])
                old = self.rows.get(leg["id"])
                if old is None or {k: v for k, v in old.items() if k not in ("change", "reason")} != row:
                    self.change += 1
                    row["change"] = self.change
                    self.rows[leg["id"]] = row
            for gone in set(self.rows) - seen:
                self.change += 1
                del self.rows[gone]

    def reason(self, row, authorization):
        key = (row["id"], row["change"])
        if key not in self.reasons:
            explained = self.get(f"/v1/legs/{row['id']}/explanation", authorization)
            self.reasons[key] = explained["overall_state"]["rule"]
        return self.reasons[key]

    def chosen(self, query):
        rows = list(self.rows.values())
        state = query.get("state")
        if state:
            rows = [row for row in rows if row["overall_state"] in state.split(",")]
        if query.get("problems") == "true":
            rows = [row for row in rows if row["overall_state"] != "up"]
        if query.get("bond"):
            rows = [row for row in rows if str(row["bond"]) == query["bond"]]
        words = (query.get("q") or "").lower().split()
        if words:
            def haystack(row):
                return " ".join(str(row[k] or "") for k in ("id", "text", "note", "bond_name")).lower()
            rows = [row for row in rows if all(word in haystack(row) for word in words)]
        return rows

    def page(self, query, authorization):
        rows = self.chosen(query)
        rows.sort(key=SORTS[query.get("sort", "severity")], reverse=query.get("order") == "desc")
        start = int(query.get("after") or 0)
        limit = min(int(query.get("limit") or 100), 1000)
        shown = [dict(row) for row in rows[start:start + limit]]
        for row in shown:
            row["reason"] = self.reason(row, authorization)
        following = str(start + limit) if start + limit < len(rows) else None
        return {"legs": shown, "next": following, "change": self.change}

    def summary(self, query):
        rows = self.chosen(query)
        counts = {state: 0 for state in SEVERITY}
        bonds = {}
        for row in rows:
            counts[row["overall_state"]] += 1
            bond = bonds.setdefault(row["bond"], {"id": row["bond"], "name": row["bond_name"], "legs": 0,
                                                  "counts": {state: 0 for state in SEVERITY}})
            bond["legs"] += 1
            bond["counts"][row["overall_state"]] += 1
        for bond in bonds.values():
            bond["state"] = next(state for state in SEVERITY if bond["counts"][state])
            bond["outage"] = bond["counts"]["down"] == bond["legs"]
        return {"counts": counts, "total": len(rows),
                "bonds": sorted(bonds.values(), key=lambda b: (SEVERITY.index(b["state"]), b["name"] or "")),
                "change": self.change}

    def changes(self, since):
        return {"change": self.change, "legs": sorted(r["id"] for r in self.rows.values() if r["change"] > since),
                "more": False}


def handler_of(fleet):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.handle_any()

        def do_POST(self):
            self.handle_any()

        def do_PATCH(self):
            self.handle_any()

        def do_DELETE(self):
            self.handle_any()

        def handle_any(self):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query))
            authorization = self.headers.get("Authorization", "")
            if self.command == "GET" and url.path in ("/v1/legs", "/v1/legs/summary", "/v1/changes") and authorization:
                try:
                    fleet.refresh(authorization)
                except urllib.error.HTTPError as error:
                    self.relay(error.code, error.headers, error.read())
                    return
                except OSError:
                    self.close_connection = True
                    self.connection.close()
                    return
                with fleet.lock:
                    if url.path == "/v1/legs":
                        document = fleet.page(query, authorization)
                    elif url.path == "/v1/legs/summary":
                        document = fleet.summary(query)
                    else:
                        document = fleet.changes(int(query.get("since") or 0))
                self.answer(document)
                return
            self.pass_through()

        def answer(self, document):
            body = json.dumps(document).encode()
            etag = '"' + hashlib.sha256(body).hexdigest()[:16] + '"'
            if self.headers.get("If-None-Match") == etag:
                self.relay(304, {"ETag": etag}, b"")
                return
            headers = {"Content-Type": "application/json", "ETag": etag, "Cache-Control": "no-cache"}
            if "gzip" in self.headers.get("Accept-Encoding", ""):
                body = gzip.compress(body, 6)
                headers["Content-Encoding"] = "gzip"
            self.relay(200, headers, body)

        def pass_through(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else None
            headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "connection")}
            request = urllib.request.Request(fleet.upstream + self.path, data=body, method=self.command,
                                             headers=headers)
            try:
                with urllib.request.urlopen(request, timeout=60) as answer:
                    self.relay(answer.status, answer.headers, answer.read())
            except urllib.error.HTTPError as error:
                self.relay(error.code, error.headers, error.read())
            except urllib.error.URLError:
                self.close_connection = True
                self.connection.close()

        def relay(self, status, headers, body):
            self.send_response_only(status)
            for name, value in headers.items():
                if name.lower() not in ("content-length", "connection", "transfer-encoding", "date", "server"):
                    self.send_header(name, value)
            if status != 304:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 304:
                self.wfile.write(body)

    return Handler


class StandIn:
    """The stand-in on a free port of 127.0.0.1, in front of `upstream`."""

    def __init__(self, upstream, store):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_of(Fleet(upstream, store)))
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
