#!/usr/bin/env python3
"""A soak with faults: many legctl processes at once against one PostgreSQL
server that is killed and restarted, and paused, while they run.

Each worker runs real legctl processes in a loop, one command at a time, on
legs of its own (so that what each leg should hold afterwards is known):

  create   leg create mobilebroadbandleg with a tag in its note and an up_speed
  update   leg update ID up_speed=V
  delete   leg delete ID
  report   status report bonder|aggregator ID state=up tx_rate=V, or with
           LEGCTL_BENCH_FAULT_SOAK_SERVE=1 a POST /v1/reports of the
           reporter's node token to a `legctl serve` of the store (one
           report per request, so that concurrent ones are coalesced into
           shared commits; 200 and "stored" count as an exit 0, "in_doubt"
           as exit 5, another error answer as its kind's status)
  list     leg list

Every command runs with --json, under a wall-clock bound: a process still
running at its bound is a hang, killed with SIGKILL and counted. Every other
command must end with exit 0 or a clean error (an exit status with its one
JSON error object on stderr); exit 5, "in_doubt", is a commit whose outcome
the process could not learn. Each value written (a note tag, an up_speed, a
report's tx_rate) is unique, so the audit can tell which command's
write the store kept.

Meanwhile a fault driver, over the run, kills the server and restarts it on
the same port and data directory, and pauses it (SIGSTOP of the postmaster
and its backends, SIGCONT after a while). A "kill" SIGKILLs the postmaster,
and the backends that outlive it by a second (a backend finishes what it is
doing, a COMMIT included, before it notices); a "crash" SIGSTOPs the
postmaster and all of its children, then SIGKILLs them, so that none takes
another step and a COMMIT in flight is cut off. The server is a cluster of
its own (scripts/test-services with LEGCTL_TEST_PG_DURABLE=1: fsync,
synchronous_commit and full_page_writes on): a commit is acknowledged only
once its WAL is flushed, so it must survive the server's crash.

Afterwards the audit, on the store as the server recovered it:
  - every leg whose create exited 0 is there (by id), whole (its subtype
    row too), unless a delete of it exited 0 (then it is gone);
  - each create that did not exit 0 is found by its tag: there and whole, or
    absent; in-doubt ones are counted by how they resolved, and a create that
    reported a store error but was stored anyway is counted too;
  - each leg's up_speed and each report's tx_rate is the value of
    its last write that exited 0, or of a write after it that did not;
  - no tunnel port stored twice, no leg or report without its subtype row;
  - each port left in the reserved-port list ("legctl ports") explained: a
    save that exited 0 with the warning that its port's release failed after
    the commit, a create whose commit was in doubt (exit 5), or a save that
    did not commit. The release runs only after a commit the process saw
    succeed, so a rolled-back save's port stays reserved until the cache is
    cleared (never handed out twice), and so does an in-doubt one's: a COMMIT
    still in flight may yet store the port, so it must not be handed out
    again. Only a committed save whose port stays reserved without a warning
    or an in-doubt error is a fault.
A command that exits 0 with a warning on stderr (one JSON line {"warning":
KIND, ...}: a leg saved whose after-commit step failed) counts as done.

Settings (environment):
  LEGCTL_BENCH_FAULT_SOAK_LEGCTL          legctl binary (default build/release/src/legctl)
  LEGCTL_BENCH_FAULT_SOAK_PROCESSES       workers, each running one legctl at a time (16)
  LEGCTL_BENCH_FAULT_SOAK_SECONDS         length of the run (300)
  LEGCTL_BENCH_FAULT_SOAK_BOUND_SECONDS   wall-clock bound of one command (30)
  LEGCTL_BENCH_FAULT_SOAK_FAULTS          the faults in order, spread evenly over the
                                          run (kill,pause,crash,kill,pause: the last is a
                                          pause because a restart empties the reserved-port
                                          list, and the audit would not see what a pause left)
  LEGCTL_BENCH_FAULT_SOAK_PAUSE_SECONDS   how long a pause lasts (40: longer than the
                                          bound, so a command that waits one out is a hang)
  LEGCTL_BENCH_FAULT_SOAK_DOWN_SECONDS    how long the server stays down after a kill or crash (3)
  LEGCTL_BENCH_FAULT_SOAK_LEGS            live legs per worker at most: past it a create
                                          becomes a delete (50)
  LEGCTL_BENCH_FAULT_SOAK_REPORT          write the figures as JSON to this file too
  LEGCTL_BENCH_FAULT_SOAK_KEEP            1: keep the cluster's directory (its server log)
  LEGCTL_BENCH_FAULT_SOAK_SERVE           1: reports through legctl serve (see "report"),
                                          which runs through every fault; its settings
                                          come from LEGCTL_SERVE_* as usual (coalescing is
                                          on unless LEGCTL_SERVE_COMMIT_WINDOW_US=0)
Every other variable reaches legctl, so a configuration entry can be set by
its variable (LEGCTL_ and its name); examples/legctl.toml gives the rest,
except that legctl gives a server up sooner than the file says, unless the
environment sets these:
  LEGCTL_STORE_CONNECT_TIMEOUT_MS=2000  LEGCTL_STORE_STATEMENT_TIMEOUT_MS=5000
  LEGCTL_LOG_LEVEL=warning
With them a command's one deadline, over all its connections (the store's,
the shared cache's and the lock's), is 2 + 5 + 2 = 9 s.

Exit status: 0 when the audit finds nothing and no command hung or ended
uncleanly, 1 otherwise, 2 when the run could not be set up.
"""

import collections
import json
import os
import random
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PG_BIN = Path("/usr/lib/postgresql/15/bin")
ERROR_KINDS = {1: "validation", 2: "usage", 3: "not_found", 4: "store", 5: "in_doubt"}
IN_DOUBT = 5
WEIGHTS = {"create": 35, "update": 20, "delete": 10, "report": 20, "list": 15}
REPORTERS = ("bonder", "aggregator")
HANG = "hang"
LEGCTL_DEFAULTS = {"LEGCTL_STORE_CONNECT_TIMEOUT_MS": "2000", "LEGCTL_STORE_STATEMENT_TIMEOUT_MS": "5000",
                   "LEGCTL_LOG_LEVEL": "warning"}


def env_int(name, default):
    value = os.environ.get(name)
    return int(value) if value else default


@dataclass(frozen=True)
class Settings:
    legctl: Path
    processes: int
    seconds: int
    bound: int
    faults: tuple
    pause: int
    down: int
    legs: int
    serve: bool

    @staticmethod
    def from_environment():
        faults = os.environ.get("LEGCTL_BENCH_FAULT_SOAK_FAULTS", "kill,pause,crash,kill,pause")
        settings = Settings(
            legctl=Path(os.environ.get("LEGCTL_BENCH_FAULT_SOAK_LEGCTL", ROOT / "build/release/src/legctl")),
            processes=env_int("LEGCTL_BENCH_FAULT_SOAK_PROCESSES", 16),
            seconds=env_int("LEGCTL_BENCH_FAULT_SOAK_SECONDS", 300),
            bound=env_int("LEGCTL_BENCH_FAULT_SOAK_BOUND_SECONDS", 30),
            faults=tuple(fault for fault in faults.split(",") if fault),
            pause=env_int("LEGCTL_BENCH_FAULT_SOAK_PAUSE_SECONDS", 40),
            down=env_int("LEGCTL_BENCH_FAULT_SOAK_DOWN_SECONDS", 3),
            legs=env_int("LEGCTL_BENCH_FAULT_SOAK_LEGS", 50),
            serve=os.environ.get("LEGCTL_BENCH_FAULT_SOAK_SERVE") == "1",
        )
        unknown = set(settings.faults) - {"kill", "crash", "pause"}
        if unknown:
            raise SystemExit(f"fault_soak: unknown faults {sorted(unknown)} (kill, crash or pause)")
        if not settings.legctl.is_file():
            raise SystemExit(f"fault_soak: no legctl at {settings.legctl} (scripts/build release legctl)")
        return settings


# --- the server -----------------------------------------------------------


class Cluster:
    """A PostgreSQL cluster of this run's own, started by scripts/test-services,
    which the fault driver may kill, restart, pause and resume."""

    def __init__(self, directory):
        self.directory = Path(directory).resolve()
        self.root = self.directory / "pg"
        self.data = self.root / "data"
        self.paused = []
        subprocess.run(
            [ROOT / "scripts/test-services", "start", self.directory],
            env={**os.environ, "LEGCTL_TEST_PG_DURABLE": "1"},
            check=True,
            stdout=subprocess.DEVNULL,
        )
        env = dict(re.findall(r"^export (\w+)=(.*)$", (self.directory / "env").read_text(), re.M))
        self.url = env["LEGCTL_TEST_PG_URL"]
        self.port = int(re.search(r":(\d+)/", self.url).group(1))

    def stop(self):
        self.resume()
        subprocess.run([ROOT / "scripts/test-services", "stop", self.directory], stdout=subprocess.DEVNULL)

    def sql(self, statement, timeout=None):
        """Runs one statement as the superuser; its rows as lists of texts."""
        result = subprocess.run(
            [PG_BIN / "psql", "-X", "-At", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
             "-p", str(self.port), "-U", "postgres", "-d", "legctl_test", "-c", statement],
            capture_output=True, text=True, check=True, timeout=timeout,
        )
        return [line.split("\t") for line in result.stdout.splitlines()]

    def settings(self):
        return {name: self.sql(f"SHOW {name}")[0][0] for name in ("fsync", "synchronous_commit", "full_page_writes")}

    def postmaster(self):
        return int((self.data / "postmaster.pid").read_text().split()[0])

    def ready(self):
        return subprocess.run(
            [PG_BIN / "pg_isready", "-q", "-h", "127.0.0.1", "-p", str(self.port), "-t", "1"]).returncode == 0

    def processes(self):
        """The server's processes: the postmaster, its children, and children
        it left behind when it died, all of which run in the data directory."""
        return [int(entry.name) for entry in Path("/proc").iterdir()
                if entry.name.isdigit() and self.runs_in_data(int(entry.name))]

    def runs_in_data(self, pid):
        try:
            return os.readlink(f"/proc/{pid}/cwd") == str(self.data)
        except OSError:  # gone, or a zombie
            return False

    def signal(self, pid, number):
        if self.runs_in_data(pid):
            try:
                os.kill(pid, number)
            except ProcessLookupError:
                pass

    def pause(self):
        """SIGSTOPs the postmaster, then every other server process until none
        is left running. Returns how many it stopped."""
        postmaster = self.postmaster()
        os.kill(postmaster, signal.SIGSTOP)
        self.paused = [postmaster]
        while running := [pid for pid in self.processes() if pid not in self.paused]:
            for pid in running:
                self.signal(pid, signal.SIGSTOP)
            self.paused += running
        return len(self.paused)

    def resume(self):
        for pid in reversed(self.paused):
            self.signal(pid, signal.SIGCONT)
        self.paused = []

    def kill(self):
        """SIGKILLs the postmaster, then the server processes that outlive it
        by a second. Returns what it did."""
        children = len(self.processes()) - 1
        os.kill(self.postmaster(), signal.SIGKILL)
        wait_for(lambda: not self.processes(), 1.0)
        survivors = self.processes()
        for pid in survivors:
            self.signal(pid, signal.SIGKILL)
        self.wait_gone()
        return f"{len(survivors)} of its {children} children killed after it"

    def crash(self):
        """Stops every server process, then SIGKILLs them all, so that none
        of them takes another step. Returns what it did."""
        stopped = self.pause()
        for pid in self.paused:
            self.signal(pid, signal.SIGKILL)
        self.paused = []
        self.wait_gone()
        return f"{stopped} processes stopped, then killed"

    def wait_gone(self):
        if not wait_for(lambda: not self.processes(), 30.0):
            raise RuntimeError(f"the killed server's processes {self.processes()} did not go away")

    def restart(self):
        command = [PG_BIN / "pg_ctl", "-D", self.data, "-l", self.root / "server.log", "-o", f"-p {self.port}",
                   "-w", "-t", "120", "start"]
        if os.geteuid() == 0:
            command = ["runuser", "-u", "postgres", "--"] + command
        # pg_ctl warns that the stale pid file may name a running server: it does not.
        if subprocess.run(command, cwd=self.root, capture_output=True).returncode != 0:
            log = (self.root / "server.log").read_text(errors="replace").splitlines()[-10:]
            raise RuntimeError("the server did not restart; its log ends with:\n" + "\n".join(log))
        if not wait_for(self.ready, 60.0):
            raise RuntimeError("the restarted server does not accept connections")


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


# --- the fault driver -----------------------------------------------------


@dataclass
class Fault:
    kind: str
    start: float
    end: float = 0.0  # when the server answered again (a kill or crash) or was resumed (a pause)
    detail: str = ""


class FaultDriver(threading.Thread):
    """Injects the faults in order, with even gaps of normal running between
    them and after the last."""

    def __init__(self, cluster, settings, clock):
        super().__init__(name="faults")
        self.cluster, self.settings, self.clock = cluster, settings, clock
        self.faults = []
        self.error = None
        self.cancelled = threading.Event()
        busy = sum(settings.pause if kind == "pause" else settings.down + 2 for kind in settings.faults)
        self.gap = (settings.seconds - busy) / (len(settings.faults) + 1)
        if self.gap < 3:
            raise SystemExit(f"fault_soak: {settings.seconds} s is too short for the faults {settings.faults}")

    def run(self):
        try:
            for kind in self.settings.faults:
                if self.cancelled.wait(self.gap):
                    return
                fault = Fault(kind, self.clock())
                self.faults.append(fault)
                if kind == "pause":
                    self.pause(fault)
                else:
                    self.kill(fault)
                fault.end = self.clock()
        except Exception as error:  # reported after the run; the workers go on
            self.error = error

    def kill(self, fault):
        # A crash empties the reserved-port list (an unlogged table): what it
        # held just before, saves under way included, is noted.
        try:
            reserved = self.cluster.sql("SELECT value FROM legctl_cache WHERE key = 'leg_tunnel_port'", 5)
            reserved = len(json.loads(reserved[0][0])) if reserved else 0
        except (subprocess.SubprocessError, ValueError) as error:
            reserved = f"unknown ({error})"
        what = self.cluster.kill() if fault.kind == "kill" else self.cluster.crash()
        self.cancelled.wait(max(0.0, fault.start + self.settings.down - self.clock()))
        down = self.clock()
        self.cluster.restart()
        fault.detail = (f"{reserved} ports reserved before; {what}; "
                        f"down {down - fault.start:.1f} s, restart with recovery {self.clock() - down:.1f} s")

    def pause(self, fault):
        stopped = self.cluster.pause()
        self.cancelled.wait(self.settings.pause)
        self.cluster.resume()
        fault.detail = f"{stopped} processes stopped for {self.clock() - fault.start:.1f} s"


# --- the workers ----------------------------------------------------------


@dataclass
class Result:
    kind: str
    start: float
    end: float
    status: object  # the exit status, HANG, or "signal N"
    clean: bool
    error: str = ""
    message: str = ""
    extra: dict = field(default_factory=dict)  # keys of the error object beyond error, message, fields
    document: object = None
    warnings: list = field(default_factory=list)  # the JSON warnings on stderr of a command that exited 0


@dataclass
class Write:
    value: object  # an integer, or None for no value
    status: object
    message: str = ""


@dataclass
class OwnLeg:
    """A leg a worker created, with every write to it in order."""

    tag: str
    port: int
    speeds: list
    reports: dict = field(default_factory=lambda: {reporter: [] for reporter in REPORTERS})
    deletes: list = field(default_factory=list)


@dataclass
class FailedCreate:
    tag: str
    speed: int
    result: Result


class Worker(threading.Thread):
    def __init__(self, number, settings, base_command, environment, clock, stop, processes, service=None):
        super().__init__(name=f"worker {number}")
        self.number, self.settings, self.clock, self.stop = number, settings, clock, stop
        self.service = service
        self.base_command, self.environment, self.processes = base_command, environment, processes
        self.random = random.Random(7919 * (number + 1))
        self.sequence = 0
        self.results = []
        self.legs = {}  # id -> OwnLeg, every leg whose create exited 0
        self.live = []  # ids still worked on: no delete attempted, none pending
        self.failed_creates = []

    def run(self):
        while not self.stop.is_set():
            kind = self.random.choices(list(WEIGHTS), weights=list(WEIGHTS.values()))[0]
            if kind in ("update", "delete", "report") and not self.live:
                kind = "create"
            if kind == "create" and len(self.live) >= self.settings.legs:
                kind = "delete"
            getattr(self, kind)()

    def next_value(self):
        self.sequence += 1
        return 1_000_000 * (self.number + 1) + self.sequence

    def legctl(self, kind, *arguments):
        start = self.clock()
        process = subprocess.Popen(self.base_command + list(arguments), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.environment, text=True)
        self.processes.add(process)
        try:
            stdout, stderr = process.communicate(timeout=self.settings.bound)
            status = process.returncode
        except subprocess.TimeoutExpired:
            process.kill()
            stdout, stderr = process.communicate()
            status = HANG
        finally:
            self.processes.discard(process)
        result = classify(kind, start, self.clock(), status, stdout, stderr)
        self.results.append(result)
        return result

    def create(self):
        value = self.next_value()
        tag = f"fault-soak {self.number}-{self.sequence}"
        result = self.legctl("create", "leg", "create", "mobilebroadbandleg", "bond=1", "provider=1",
                             f"note={tag}", f"up_speed={value}")
        if result.status == 0 and result.clean:
            leg = result.document
            self.legs[leg["id"]] = OwnLeg(tag, leg["tunnel_port"], [Write(value, 0)])
            self.live.append(leg["id"])
        else:
            self.failed_creates.append(FailedCreate(tag, value, result))

    def update(self):
        leg = self.random.choice(self.live)
        value = self.next_value()
        result = self.legctl("update", "leg", "update", str(leg), f"up_speed={value}")
        self.legs[leg].speeds.append(Write(value, result.status, result.message))

    def report(self):
        leg = self.random.choice(self.live)
        reporter = self.random.choice(REPORTERS)
        value = self.next_value()
        if self.service:
            start = self.clock()
            result = self.service.report(reporter, leg, value, self.settings.bound)
            result.start, result.end = start, self.clock()
            self.results.append(result)
        else:
            result = self.legctl("report", "status", "report", reporter, str(leg), "state=up", "state_updated=now",
                                 f"tx_rate={value}", "rates_updated=now")
        self.legs[leg].reports[reporter].append(Write(value, result.status, result.message))

    def delete(self):
        leg = self.live.pop(self.random.randrange(len(self.live)))
        result = self.legctl("delete", "leg", "delete", str(leg))
        self.legs[leg].deletes.append(result.status)

    def list(self):
        self.legctl("list", "leg", "list")


class Service:
    """A `legctl serve` of the store, started on a free port, and a node
    token for each reporter of bond 1."""

    HTTP_KINDS = {400: 2, 404: 3, 409: 1, 503: 4}

    def __init__(self, base_command, environment, tokens, log):
        self.tokens = tokens
        command = [part for part in base_command if part != "--json"] + ["serve", "--port", "0"]
        with open(log, "w") as errors:
            self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, env=environment, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("Listening on "):
            self.process.kill()
            raise RuntimeError(f"legctl serve did not start: {line!r}")
        self.url = "http://" + line.split()[-1] + "/v1/reports"

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()

    def report(self, reporter, leg, value, bound):
        now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        body = json.dumps({"reports": [{"leg": leg, "state": "up", "state_updated": now, "tx_rate": value,
                                        "rates_updated": now}]}).encode()
        request = urllib.request.Request(self.url, data=body, method="POST", headers={
            "Authorization": "Bearer " + self.tokens[reporter], "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=bound) as answer:
                document = json.loads(answer.read())
            outcome = document["reports"][0]
            if outcome["stored"]:
                return Result("report", 0, 0, 0, True, document=document)
            return Result("report", 0, 0, 2, True, outcome["error"]["error"], outcome["error"]["message"])
        except urllib.error.HTTPError as error:
            try:
                document = json.loads(error.read())
                kind = document["error"]
                status = IN_DOUBT if kind == "in_doubt" else self.HTTP_KINDS.get(error.code, 4)
                return Result("report", 0, 0, status, ERROR_KINDS.get(status) == kind or error.code == 503,
                              kind, document["message"])
            except (ValueError, KeyError, TypeError):
                return Result("report", 0, 0, 4, False, message=f"HTTP {error.code} without a JSON error")
        except TimeoutError:
            return Result("report", 0, 0, HANG, False, message="no answer within the bound")
        except (urllib.error.URLError, ConnectionError) as error:
            if isinstance(getattr(error, "reason", None), TimeoutError):
                return Result("report", 0, 0, HANG, False, message="no answer within the bound")
            return Result("report", 0, 0, 4, False, message=f"connection failed: {error}")


def classify(kind, start, end, status, stdout, stderr):
    """A command's result; clean when it exited 0 with a JSON document on
    stdout, or with one of the error statuses and its JSON error object as the
    last line of stderr (log lines may come before it)."""
    if status == HANG:
        return Result(kind, start, end, HANG, False, message=stderr.strip()[-300:])
    if status < 0:
        return Result(kind, start, end, f"signal {-status}", False, message=stderr.strip()[-300:])
    if status == 0:
        try:
            return Result(kind, start, end, 0, True, document=json.loads(stdout), warnings=warnings_in(stderr))
        except ValueError:
            return Result(kind, start, end, 0, False, message="stdout is not JSON: " + stdout[:200])
    lines = stderr.strip().splitlines()
    try:
        error = json.loads(lines[-1])
        extra = {key: value for key, value in error.items() if key not in ("error", "message", "fields")}
        clean = ERROR_KINDS.get(status) == error["error"] and isinstance(error["message"], str)
        return Result(kind, start, end, status, clean, error["error"], error["message"], extra)
    except (IndexError, ValueError, KeyError, TypeError, AttributeError):
        return Result(kind, start, end, status, False, message=stderr.strip()[-300:])


def warnings_in(stderr):
    """The JSON warnings among the lines of stderr."""
    found = []
    for line in stderr.splitlines():
        try:
            document = json.loads(line)
        except ValueError:
            continue
        if isinstance(document, dict) and "warning" in document:
            found.append(document)
    return found


# --- the audit ------------------------------------------------------------


def acceptable(writes):
    """The values a key may hold after `writes` (in order, the first the
    initial one): the last that exited 0, and every one after it. None stands
    for no value at all."""
    values = set()
    for write in writes:
        if write.status == 0:
            values = set()
        values.add(write.value)
    return values


class Audit:
    def __init__(self, cluster, workers, legctl_command, environment):
        self.findings = collections.Counter()  # what breaks the contract
        self.examples = collections.defaultdict(list)
        self.figures = collections.Counter()  # how uncertain outcomes resolved
        self.messages = collections.defaultdict(collections.Counter)  # a figure's error messages
        rows = cluster.sql(
            "SELECT l.id, l.tunnel_port, l.note, l.up_speed, m.id IS NOT NULL FROM zkcore_leg l "
            "LEFT JOIN zkcore_mobilebroadbandleg m ON m.id = l.id")
        self.stored = {int(id): {"port": int(port), "note": note, "speed": float(speed), "whole": whole == "t"}
                       for id, port, note, speed, whole in rows}
        self.by_tag = {leg["note"]: id for id, leg in self.stored.items()}
        reporters = dict(zip(REPORTERS, cluster.sql("SELECT bonder_id, current_aggregator_id FROM zkcore_bond "
                                                    "WHERE id = 1")[0]))
        names = {int(id): name for name, id in reporters.items()}
        self.reports = collections.defaultdict(list)
        for leg, reporter, rate, whole in cluster.sql(
                "SELECT s.leg_id, s.reporter_id, s.tx_rate, m.id IS NOT NULL FROM zkcore_legstatus s "
                "LEFT JOIN zkcore_mobilebroadbandlegstatus m ON m.id = s.id"):
            self.reports[(int(leg), names.get(int(reporter), reporter))].append(float(rate))
            if whole != "t":
                self.find("status report without its subtype row", leg)
        self.orphans = int(cluster.sql(
            "SELECT count(*) FROM zkcore_mobilebroadbandleg m LEFT JOIN zkcore_leg l ON l.id = m.id "
            "WHERE l.id IS NULL")[0][0])
        reserved = subprocess.run(legctl_command + ["ports"], capture_output=True, text=True, env=environment)
        self.reserved = json.loads(reserved.stdout) if reserved.returncode == 0 else None
        # Ports that a save left reserved on purpose: the release after its
        # commit failed, and the command said so.
        self.warned_ports = {warning["leg"].get("tunnel_port") for worker in workers for result in worker.results
                             for warning in result.warnings
                             if warning.get("warning") == "after_commit" and isinstance(warning.get("leg"), dict)}
        # Ports of creates whose commit was in doubt: the release never ran.
        self.in_doubt_ports = {create.result.extra["leg"].get("tunnel_port") for worker in workers
                               for create in worker.failed_creates
                               if create.result.status == IN_DOUBT and isinstance(create.result.extra.get("leg"), dict)}
        for worker in workers:
            for id, leg in worker.legs.items():
                self.check_created(id, leg)
            for create in worker.failed_creates:
                self.check_failed_create(create)
        self.check_store()

    def count(self, figure, message):
        self.figures[figure] += 1
        self.messages[figure][normalized(message)] += 1

    def find(self, what, example):
        self.findings[what] += 1
        if len(self.examples[what]) < 5:
            self.examples[what].append(example)

    def check_created(self, id, leg):
        row = self.stored.get(id)
        if 0 in leg.deletes:
            if row:
                self.find("leg deleted (exit 0) but still there", id)
        elif leg.deletes:
            self.figures[f"delete {describe(leg.deletes[-1])}: leg " + ("there" if row else "gone")] += 1
        elif not row:
            self.find("leg created (exit 0) but missing", id)
        if not row:
            writes = leg.speeds + [write for writes in leg.reports.values() for write in writes]
            unknown = sum(write.status == IN_DOUBT for write in writes)
            if unknown:
                self.figures["in-doubt update or report of a leg deleted since (unknown)"] += unknown
            return
        if row["note"] != leg.tag or row["port"] != leg.port:
            self.find("leg stored with another tag or port than its create reported", id)
        self.check_writes("update", id, leg.speeds, row["speed"])
        for reporter, writes in leg.reports.items():
            stored = self.reports.get((id, reporter), [None])
            if len(stored) > 1:
                self.find("two reports of one reporter about one leg", (id, reporter))
            self.check_writes("report", (id, reporter), [Write(None, 0)] + writes, stored[0])

    def check_writes(self, kind, key, writes, stored):
        """Checks the value a key holds against the writes to it, and counts
        how each in-doubt write resolved."""
        if stored not in acceptable(writes):
            self.find(f"{kind}: not the value of the last acknowledged write nor of a later one", key)
        else:
            for write in writes:
                if write.status not in (0, IN_DOUBT) and write.value == stored:
                    self.count(f"{kind} that reported an error, stored", write.message)
        for i, write in enumerate(writes):
            if write.status != IN_DOUBT:
                continue
            later = writes[i + 1:]
            if write.value == stored:
                outcome = "stored"
            elif stored in [w.value for w in later] or any(w.status == 0 for w in later):
                outcome = "overwritten since (unknown)"
            else:
                outcome = "not stored"
            self.figures[f"in-doubt {kind}: {outcome}"] += 1

    def check_failed_create(self, create):
        id = self.by_tag.get(create.tag)
        status = create.result.status
        if id is not None and not self.stored[id]["whole"]:
            self.find("create that did not exit 0 left half a leg", id)
        if status == IN_DOUBT:
            self.figures["in-doubt create: leg " + ("there" if id is not None else "absent")] += 1
            # The error may name the leg ({"leg": {"id": ID, ...}}): a leg of that id is this one, or none.
            details = create.result.extra.get("leg")
            named = details.get("id") if isinstance(details, dict) else None
            if named is not None and named != id and (id is not None or named in self.stored):
                self.find("in-doubt create named another leg than the one stored", (named, id))
        elif id is not None:
            self.count(f"create {describe(status)}: leg stored anyway", create.result.message)

    def check_store(self):
        ports = collections.Counter(leg["port"] for leg in self.stored.values())
        for port, count in ports.items():
            if count > 1:
                self.find("tunnel port stored twice", port)
        for id, leg in self.stored.items():
            if not leg["whole"]:
                self.find("leg row without its subtype row", id)
            if not leg["note"].startswith("fault-soak "):
                self.find("leg no command created", id)
        if self.orphans:
            self.findings["subtype row without its leg row"] += self.orphans
        if self.reserved is None:
            self.find("legctl ports failed", "")
        else:
            stored_ports = set(ports)
            for port in self.reserved:
                if port in self.warned_ports:
                    self.figures["port left reserved: its release after the commit failed (warned)"] += 1
                elif port in self.in_doubt_ports:
                    self.figures["port left reserved: its commit was in doubt (exit 5)"] += 1
                elif port in stored_ports:
                    self.find("port of a committed save left reserved without a warning", port)
                else:
                    self.figures["port left reserved: its save did not commit (released only after a commit)"] += 1


def normalized(message):
    """An error message with the store URL and every number left out, so that alike ones group."""
    text = re.sub(r"'postgresql://[^']*'", "URL", " ".join(message.split()))
    return re.sub(r"\d+", "N", text)[:200]


def explain(error):
    stderr = getattr(error, "stderr", None)
    return f"{error}: {stderr.strip()}" if stderr else str(error)


def describe(status):
    return f"exit {status}" if isinstance(status, int) else status


# --- figures --------------------------------------------------------------


def during_fault(result, faults):
    """Whether the command ran while a fault was under way (or within a
    second after it ended)."""
    return any(result.start < (fault.end or float("inf")) + 1.0 and result.end > fault.start for fault in faults)


def summarize(settings, results, faults, audit, server, elapsed, driver_error):
    kinds = list(WEIGHTS)
    by_kind = {kind: [result for result in results if result.kind == kind] for kind in kinds}
    commands = {}
    for kind, kind_results in by_kind.items():
        durations = sorted(result.end - result.start for result in kind_results)
        statuses = collections.Counter(describe(result.status) for result in kind_results)
        outside = collections.Counter(describe(result.status) for result in kind_results
                                      if result.status != 0 and not during_fault(result, faults))
        commands[kind] = {
            "count": len(kind_results),
            "statuses": dict(sorted(statuses.items())),
            "errors_without_fault": dict(outside),
            "median_s": round(statistics.median(durations), 3) if durations else None,
            "max_s": round(durations[-1], 3) if durations else None,
        }
    messages = collections.Counter()
    for result in results:
        if result.status != 0:
            messages[f"{result.kind} {describe(result.status)} {result.error}: {normalized(result.message)}"] += 1
    return {
        "settings": {"processes": settings.processes, "seconds": settings.seconds, "bound_s": settings.bound,
                     "pause_s": settings.pause, "down_s": settings.down, "legs_per_worker": settings.legs,
                     "server": server},
        "elapsed_s": round(elapsed, 1),
        "commands": commands,
        "hangs": sum(result.status == HANG for result in results),
        "unclean": sum(not result.clean and result.status != HANG for result in results),
        "in_doubt": sum(result.status == IN_DOUBT for result in results),
        "warnings": dict(collections.Counter(f"{result.kind}: {warning.get('warning')}" for result in results
                                             for warning in result.warnings)),
        "faults": [{"kind": fault.kind, "start_s": round(fault.start, 1), "end_s": round(fault.end, 1),
                    "detail": fault.detail} for fault in faults],
        "fault_driver_error": explain(driver_error) if driver_error else None,
        "audit": {"legs_stored": len(audit.stored), "distinct_ports": len({l["port"] for l in audit.stored.values()}),
                  "reserved_ports": audit.reserved, "findings": dict(audit.findings),
                  "examples": {what: [str(x) for x in examples] for what, examples in audit.examples.items()},
                  "resolutions": dict(sorted(audit.figures.items())),
                  "resolution_messages": {figure: messages.most_common(3)
                                          for figure, messages in audit.messages.items()}},
        "messages": messages.most_common(25),
        "slowest": [{"kind": r.kind, "start_s": round(r.start, 1), "seconds": round(r.end - r.start, 1),
                     "status": describe(r.status), "message": normalized(r.message)}
                    for r in sorted(results, key=lambda r: r.start - r.end)[:8]],
    }


def print_summary(figures):
    s = figures["settings"]
    print(f"fault soak: {s['processes']} processes for {figures['elapsed_s']} s on PostgreSQL "
          f"({', '.join(f'{k}={v}' for k, v in s['server'].items())}); bound {s['bound_s']} s per command")
    print("faults:")
    for fault in figures["faults"]:
        print(f"  {fault['kind']:<5} at {fault['start_s']:6.1f} s, until {fault['end_s']:6.1f} s: {fault['detail']}")
    if figures["fault_driver_error"]:
        print(f"  the fault driver failed: {figures['fault_driver_error']}")
    print("commands (seconds; in parentheses the errors while no fault was under way):")
    print(f"  {'kind':<7} {'count':>7} {'median':>7} {'max':>7}  exit statuses")
    total = 0
    for kind, c in figures["commands"].items():
        total += c["count"]
        statuses = ", ".join(f"{k}: {v}" for k, v in c["statuses"].items())
        outside = ", ".join(f"{k}: {v}" for k, v in c["errors_without_fault"].items())
        median = f"{c['median_s']:.3f}" if c["median_s"] is not None else "-"
        longest = f"{c['max_s']:.1f}" if c["max_s"] is not None else "-"
        outside = f" ({outside})" if outside else ""
        print(f"  {kind:<7} {c['count']:>7} {median:>7} {longest:>7}  {statuses}{outside}")
    print(f"  all     {total:>7} ({total / max(figures['elapsed_s'], 1):.1f}/s)")
    print(f"hangs: {figures['hangs']}; unclean endings: {figures['unclean']}; in doubt: {figures['in_doubt']}")
    warnings = ", ".join(f"{k}: {v}" for k, v in figures["warnings"].items())
    print(f"exit 0 with a warning: {warnings or 'none'}")
    a = figures["audit"]
    print(f"audit: {a['legs_stored']} legs stored, {a['distinct_ports']} distinct ports, "
          f"reserved ports: {a['reserved_ports']}")
    for what, n in a["resolutions"].items():
        print(f"  {what}: {n}")
        for message, m in a["resolution_messages"].get(what, []):
            print(f"    {m:6}  {message}")
    if a["findings"]:
        for what, n in a["findings"].items():
            print(f"  FAULT {what}: {n} (e.g. {', '.join(a['examples'].get(what, []))})")
    else:
        print("  nothing lost, nothing half written, no port twice")
    print("slowest commands:")
    for r in figures["slowest"]:
        print(f"  {r['kind']:<7} from {r['start_s']:6.1f} s for {r['seconds']:4.1f} s: {r['status']} {r['message']}")
    if figures["messages"]:
        print("errors, most frequent first (digits as N):")
        for text, n in figures["messages"]:
            print(f"  {n:6}  {text}")


# --- the run --------------------------------------------------------------


def main():
    settings = Settings.from_environment()
    directory = tempfile.mkdtemp(prefix="legctl-fault-soak.")
    cluster = None
    service = None
    processes = set()
    try:
        cluster = Cluster(directory)
        server = cluster.settings()
        environment = {**LEGCTL_DEFAULTS, **os.environ}
        command = [str(settings.legctl), "--config", str(ROOT / "examples/legctl.toml"), "--db", cluster.url,
                   "--json"]
        subprocess.run(command + ["migrate"], env=environment, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(command + ["loaddata", str(ROOT / "examples/surroundings.json")], env=environment,
                       check=True, stdout=subprocess.DEVNULL)

        if settings.serve:
            nodes = cluster.sql("SELECT bonder_id, current_aggregator_id FROM zkcore_bond WHERE id = 1")[0]
            tokens = {}
            for reporter, node in zip(REPORTERS, nodes):
                created = subprocess.run(command + ["token", "create", "--scope", "node", "--node", str(node)],
                                         env=environment, check=True, capture_output=True, text=True)
                tokens[reporter] = json.loads(created.stdout)["token"]
            service = Service(command, environment, tokens, Path(directory) / "serve.log")

        began = time.monotonic()
        clock = lambda: time.monotonic() - began
        stop = threading.Event()
        driver = FaultDriver(cluster, settings, clock)
        workers = [Worker(n, settings, command, environment, clock, stop, processes, service)
                   for n in range(settings.processes)]
        for thread in [driver] + workers:
            thread.start()
        try:
            stop.wait(settings.seconds)
        finally:
            stop.set()
            for worker in workers:
                worker.join()
            driver.cancelled.set()
            driver.join()
            cluster.resume()
        elapsed = clock()
        if not cluster.ready():
            cluster.restart()

        audit = Audit(cluster, workers, command, environment)
        results = [result for worker in workers for result in worker.results]
        figures = summarize(settings, results, driver.faults, audit, server, elapsed, driver.error)
        print_summary(figures)
        if os.environ.get("LEGCTL_BENCH_FAULT_SOAK_REPORT"):
            Path(os.environ["LEGCTL_BENCH_FAULT_SOAK_REPORT"]).write_text(json.dumps(figures, indent=2) + "\n")
        failed = figures["hangs"] or figures["unclean"] or audit.findings or driver.error
        return 1 if failed else 0
    finally:
        for process in list(processes):
            process.kill()
        if service:
            service.stop()
        if cluster:
            cluster.stop()
        if os.environ.get("LEGCTL_BENCH_FAULT_SOAK_KEEP") == "1":
            print(f"fault_soak: the cluster's directory is kept: {directory}")
        else:
            subprocess.run(["rm", "-rf", directory])


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    try:
        sys.exit(main())
    except subprocess.CalledProcessError as error:
        print(f"fault_soak: {explain(error)}", file=sys.stderr)
        sys.exit(2)
