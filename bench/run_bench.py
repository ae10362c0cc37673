#!/usr/bin/python3
"""Fervane's benchmark against its peers, on loopback and over a delayed link.

Sets up a private Dovecot (POP3) with generated mailboxes and storing SMTP
receivers (bench/smtp_sink.py, offering PIPELINING and CHUNKING, or
PIPELINING only), then runs each program as a whole process, several times
per scenario:

  fervane   fervane --headless --home DIR deliver_once
  fetchmail one pass, --nodetach, forwarding by SMTP to the same receiver,
            its UID file removed before each run (fewer runs: it is slow)
  floor     bench/floor_client: pipelined RETR, the same bytes submitted,
            nothing stored, the next envelope behind each end of data (BDAT
            where offered): the cost of the job without a program; also in
            lock-step (no pipelining, HELO), as a diagnostic of what the round
            trips cost

and measures wall time, user+system CPU and peak RSS (wait4), counts the
messages that arrived and checks their bytes against the originals. The parts
(--only picks some; --merge puts their figures into those of an earlier run):

  a, b, c    1000 x 10 KB, 5000 x 2 KB, 1 x 50 MB on loopback
  startup    nothing to fetch: start-up and one login
  delay      200 x 10 KB through bench/delay_proxy.py (round trip 0, 20 and
             100 ms, fewer messages at 100 ms), with and without CHUNKING;
             round trips per message for each program
  mailboxes  100 and 1,000 mailboxes with nothing new, 1,000 whose servers
             refuse, 100 x 20 x 4 KB against one mailbox of 2000 x 4 KB
  backlog    messages waiting in the store, sent in one phase, at two sizes
  imap       1000 x 10 KB delivered by IMAP APPEND into a second Dovecot
             account, and the same messages by SMTP to the receiver
  idle       the CPU of an idle run; stall: of a run against a stalled server
  syscalls   strace -c of each program at 0 and 100 messages
  callgrind  an instruction count of one small fixed scenario
  micro      the micro-benchmarks

then writes everything to docs/PERFORMANCE.md (bench/report.py).

    run_bench.py --build BUILD_DIR [--out docs/PERFORMANCE.md] [--runs 3] [--quick]
                 [--only a,delay,...] [--merge] [--save FIGURES.json]
    run_bench.py --from-json FIGURES.json [--out ...]

Run it as root (Dovecot's mail then belongs to "nobody") or as a user that can
run Dovecot. Every server it starts is stopped by its pid at the end.
"""

import argparse
import datetime
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from report import write_report  # noqa: E402
from servers import DelayProxy, Dovecot, Sink, free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SOURCE_ADDRESS = "sender@source.bench"
DEST_ADDRESS = "dest@dest.bench"
POP_USER = "bench"
POP_PASSWORD = Dovecot.password(POP_USER)
IMAP_USER = "benchimap"  # the account an IMAP delivery appends into (its INBOX)

PARTS = ["a", "b", "startup", "c", "delay", "mailboxes", "backlog", "imap", "idle", "stall", "syscalls",
         "callgrind", "micro"]


def log(*args):
    print("[bench %s]" % time.strftime("%H:%M:%S"), *args, flush=True)


# --------------------------------------------------------------------------
# Messages


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def text_message(number, size, tag):
    """A plain text message of about `size` bytes (LF line ends), unique by
    its number; one line in 40 begins with "." (byte-stuffing on both sides)."""
    rng = random.Random(number * 7919 + size)
    head = (
        "From: Bench Sender <%s>\n"
        "To: Bench Account <%s@pop.bench>\n"
        "Subject: %s message %d\n"
        "Date: Tue, 22 Dec 2026 01:00:00 +0000\n"
        "Message-ID: <%s.%d@source.bench>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=us-ascii\n\n" % (SOURCE_ADDRESS, POP_USER, tag, number, tag, number)
    ).encode()
    words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet", "kilo",
             "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango"]
    lines = []
    total = len(head)
    n = 0
    while total < size:
        line = " ".join(rng.choice(words) for _ in range(11))[:72]
        if n % 40 == 17:
            line = "." + line
        lines.append(line.encode())
        total += len(line) + 2
        n += 1
    return head + b"\n".join(lines) + b"\n"


def attachment_message(size):
    """One message of about `size` bytes whose bulk is a base64 attachment."""
    raw_size = size * 3 // 4 - 1000
    raw = random.Random(50).randbytes(raw_size)
    b64 = __import__("base64").encodebytes(raw)  # lines of 76 characters
    head = (
        "From: Bench Sender <%s>\n"
        "To: Bench Account <%s@pop.bench>\n"
        "Subject: large attachment\n"
        "Date: Tue, 22 Dec 2026 01:00:00 +0000\n"
        "Message-ID: <large.1@source.bench>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"bench-boundary\"\n\n"
        "--bench-boundary\n"
        "Content-Type: text/plain; charset=us-ascii\n\n"
        "The data is attached.\n\n"
        "--bench-boundary\n"
        "Content-Type: application/octet-stream; name=\"data.bin\"\n"
        "Content-Transfer-Encoding: base64\n"
        "Content-Disposition: attachment; filename=\"data.bin\"\n\n" % (SOURCE_ADDRESS, POP_USER)
    ).encode()
    return head + b64 + b"\n--bench-boundary--\n"


def message_id(data):
    m = re.search(rb"(?im)^Message-ID:\s*(<[^>\r\n]*>)", data[:8192])
    return m.group(1) if m else None


# --------------------------------------------------------------------------
# Measured runs


def run_measured(argv, timeout, env=None, cwd=None, stdout_path=None):
    """Runs one program to its end; wall time, CPU and peak RSS from wait4."""
    # The peak RSS comes from /usr/bin/time: a child forked from this Python
    # process would count the parent's pages in its own peak. CPU comes from
    # wait4 (that of /usr/bin/time is negligible and included).
    out = open(stdout_path or os.devnull, "wb")
    rss_file = os.path.join(tempfile.gettempdir(), "fervane-bench-rss-%d" % os.getpid())
    start = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, env=env, cwd=cwd, stdout=out,
                            stderr=subprocess.STDOUT)
    result = []
    waiter = threading.Thread(target=lambda: result.append(os.wait4(proc.pid, 0)))
    waiter.start()
    waiter.join(timeout)
    timed_out = waiter.is_alive()
    if timed_out:
        os.kill(proc.pid, signal.SIGKILL)
        waiter.join(30)
    wall = time.monotonic() - start
    proc.returncode = 0  # reaped by wait4 above
    out.close()
    _, status, usage = result[0]
    rss_kb = 0
    try:
        with open(rss_file) as f:
            rss_kb = int(f.read().strip().splitlines()[-1])
        os.unlink(rss_file)
    except (OSError, ValueError, IndexError):
        pass
    return {
        "wall": wall,
        "cpu": usage.ru_utime + usage.ru_stime,
        "rss": rss_kb / 1024.0,  # MB
        "status": os.waitstatus_to_exitcode(status),
        "timed_out": timed_out,
    }


class Expected:
    """What must arrive: each original (CR LF form) by Message-ID."""

    def __init__(self, messages):
        self.by_id = {}
        for data in messages:
            self.by_id[message_id(data)] = crlf(data)

    def check(self, paths):
        """(exact, identical after a prepended trace header, wrong, added bytes)."""
        exact = traced = wrong = 0
        added = 0
        seen = set()
        for path in paths:
            with open(path, "rb") as f:
                data = f.read()
            key = message_id(data)
            original = self.by_id.get(key)
            if original is None or key in seen:
                wrong += 1
                continue
            seen.add(key)
            if data == original:
                exact += 1
            elif data.endswith(original) and data[:len(data) - len(original)].endswith(b"\r\n") and \
                    re.match(rb"^[A-Za-z-]+:", data):
                traced += 1
                added = max(added, len(data) - len(original))
            else:
                wrong += 1
        return exact, traced, wrong, added


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.fervane = os.path.join(self.build, "fervane")
        self.floor = os.path.join(self.build, "bench", "floor_client")
        self.micro = os.path.join(self.build, "bench", "fervane_micro_bench")
        self.nosync = os.path.join(self.build, "bench", "libbench_nosync.so")
        self.work = tempfile.mkdtemp(prefix="fervane-bench-")
        os.chmod(self.work, 0o755)
        self.dovecot = Dovecot(self.work)
        self.sinks = {}
        self.sink = None     # the receiver of the scenario that runs
        self.route = None    # (POP3 port, SMTP port) to connect to instead of the servers'
        self.sections = None  # the mailboxes of fervane's configuration: [(user, POP3 port)]
        self.wrap = []       # a command the measured program runs under (strace)
        self.imap = False    # fervane delivers into IMAP_USER's INBOX by IMAP instead of by SMTP
        self.results = {}   # scenario -> program -> [runs]
        self.sizes = {}     # scenario -> (messages, bytes)
        self.meta = {}      # scenario -> what kind of scenario it is (group, round trip, mailboxes)
        self.parts = {}     # part -> when it was measured
        self.notes = []
        self.extra = {}

    # --- the programs ---------------------------------------------------

    def ports(self):
        return self.route or (self.dovecot.port, self.sink.port)

    def fervane_home(self, name):
        home = os.path.join(self.work, "home-" + name)
        if os.path.exists(home):
            shutil.rmtree(home)
        os.makedirs(home)
        os.chmod(home, 0o700)  # also its runtime folder
        return home

    def fervane_config(self, home, interval=5, pop_timeout=60, extra_section="", pop_port=None):
        pop, smtp = self.ports()
        text = textwrap.dedent("""\
            [Main Options]
            Delivery interval={interval}
            SMTP Server=127.0.0.1
            SMTP Port={smtp}
            SMTP Timeout=60
            Warn Postmaster=0
            Backup Messages=0
            Send As Attachment=0
            Postmaster Email=
            Log Errors To File=1
            Prevent Large Messages=0
            Message Size Limit=51200
            Keep Undelivered=0
            Send immediately=0
            """).format(interval=interval, smtp=smtp)
        for user, port in self.sections or [(POP_USER, pop_port or pop)]:
            text += textwrap.dedent("""\

                [{user} - 127.0.0.1]
                POP3 Server=127.0.0.1
                POP3 Port={pop}
                POP3 Timeout={pop_timeout}
                User ID={user}
                User Password={password}
                Leave Messages On Server=0
                Use LOG file=1
                """).format(pop=port, user=user, password=Dovecot.password(user), pop_timeout=pop_timeout)
            if self.imap:
                text += textwrap.dedent("""\
                    Deliver To=IMAP
                    IMAP Server=127.0.0.1
                    IMAP Port={port}
                    IMAP Security=None
                    IMAP User={user}
                    IMAP Password={password}
                    """).format(port=self.dovecot.imap_port, user=IMAP_USER, password=Dovecot.password(IMAP_USER))
            else:
                text += "To Address 0=%s\n" % DEST_ADDRESS
        path = os.path.join(home, "fervane.ini")
        with open(path, "w") as f:
            f.write(text + extra_section)
        os.chmod(path, 0o600)

    def fervane_env(self, home):
        env = dict(os.environ)
        env["XDG_RUNTIME_DIR"] = home
        env["LC_ALL"] = "C.UTF-8"
        for key in ("FERVANE_HOME", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(key, None)
        return env

    def measure(self, argv, timeout, env=None, stdout_path=None):
        return run_measured(self.wrap + argv, timeout, env=env, stdout_path=stdout_path)

    def run_fervane(self, timeout, home=None):
        home = home or self.fervane_home("run")
        if not os.path.exists(os.path.join(home, "fervane.ini")):
            self.fervane_config(home)
        return self.measure([self.fervane, "--headless", "--home", home, "deliver_once"], timeout,
                            env=self.fervane_env(home), stdout_path=os.path.join(self.work, "fervane.out"))

    def run_nosync(self, timeout):
        """Diagnostic: fervane with fsync made a no-op (bench/nosync.cpp)."""
        home = self.fervane_home("run")
        self.fervane_config(home)
        env = self.fervane_env(home)
        env["LD_PRELOAD"] = self.nosync
        return self.measure([self.fervane, "--headless", "--home", home, "deliver_once"], timeout, env=env,
                            stdout_path=os.path.join(self.work, "fervane.out"))

    def run_fetchmail(self, timeout):
        pop, smtp = self.ports()
        home = os.path.join(self.work, "fetchmail")
        os.makedirs(home, exist_ok=True)
        idfile = os.path.join(home, "fetchids")
        if os.path.exists(idfile):
            os.unlink(idfile)
        rc = os.path.join(home, "fetchmailrc")
        with open(rc, "w") as f:
            f.write(textwrap.dedent("""\
                set no syslog
                set postmaster "{dest}"
                poll 127.0.0.1 with proto POP3 port {pop} auth password timeout 60
                  user "{user}" there with password "{password}" is "{dest}" here
                  smtphost 127.0.0.1/{smtp}
                  smtpname "{dest}"
                  no rewrite
                  nokeep
                  fetchall
                  sslproto ''
                """).format(pop=pop, smtp=smtp, user=POP_USER, password=POP_PASSWORD, dest=DEST_ADDRESS))
        os.chmod(rc, 0o600)
        env = dict(os.environ)
        env["HOME"] = home
        return self.measure(["fetchmail", "-f", rc, "--idfile", idfile, "--nodetach", "--pidfile",
                             os.path.join(home, "pid"), "-N"], timeout, env=env,
                            stdout_path=os.path.join(self.work, "fetchmail.out"))

    def run_floor(self, timeout, lockstep=False):
        pop, smtp = self.ports()
        return self.measure([self.floor, "127.0.0.1", str(pop), POP_USER, POP_PASSWORD, "127.0.0.1", str(smtp),
                             SOURCE_ADDRESS, DEST_ADDRESS] + (["--lockstep"] if lockstep else []),
                            timeout, stdout_path=os.path.join(self.work, "floor.out"))

    def run_lockstep(self, timeout):
        """Diagnostic: the floor without pipelining (each command waits for its reply, HELO)."""
        return self.run_floor(timeout, lockstep=True)

    # --- scenarios ------------------------------------------------------

    def scenario(self, name, messages, programs, runs, timeout, contents=None, proxy=None, meta=None):
        """Runs each program `runs` times (a number, or a number per program)
        against fresh mailboxes: `contents` (user -> messages), by default
        `messages` in the one account. With a `proxy`, each run also gets the
        connections it counted."""
        contents = {POP_USER: messages} if contents is None else contents
        every = [m for ms in contents.values() for m in ms]
        expected = Expected(every)
        self.sizes[name] = (len(every), sum(len(crlf(m)) for m in every))
        self.meta[name] = dict(meta or {"group": "loopback"})
        table = self.results.setdefault(name, {})
        table.clear()
        for program in programs:
            n_runs = runs.get(program, self.args.runs) if isinstance(runs, dict) else runs
            for run in range(n_runs):
                for user, ms in contents.items():
                    self.dovecot.fill(user, ms)
                self.sink.clear()
                if proxy:
                    proxy.take(0)
                log("%s: %s, run %d of %d" % (name, program, run + 1, n_runs))
                r = getattr(self, "run_" + program)(timeout)
                received = self.dovecot.files(IMAP_USER) if self.imap else self.sink.received()
                r["delivered"] = len(received)
                r["left_on_server"] = self.dovecot.count([u for u in contents if u != IMAP_USER])
                r["check"] = expected.check(received)
                if proxy:
                    r["links"] = proxy.take(0.3 + 2 * proxy.rtt_ms / 1000.0)
                log("   wall %.2f s, cpu %.2f s, rss %.1f MB, delivered %d/%d, exit %d%s%s" % (
                    r["wall"], r["cpu"], r["rss"], r["delivered"], len(every), r["status"],
                    " TIMED OUT" if r["timed_out"] else "",
                    (", turns %s" % "+".join(str(c["turns"]) for c in r["links"])) if proxy else ""))
                table.setdefault(program, []).append(r)

    def loopback(self, name, count, size, programs):
        messages = [text_message(i, size, name.split()[0]) for i in range(count)]
        programs = programs + ["lockstep"]
        if os.path.exists(self.nosync) and not self.args.programs:
            programs.append("nosync")
        runs = {"fetchmail": self.args.fetchmail_runs, "nosync": 1}
        self.scenario(name, messages, programs, runs, 900)

    def delay(self, peers):
        """200 x 10 KB through the delay proxy at each round trip, against a
        receiver with PIPELINING and CHUNKING and one with PIPELINING only;
        the round trip 0 is the same path without a delay, the baseline of
        the round trips per message."""
        q = self.args.quick
        for rtt in (0, 20, 100):
            count = (40 if q else 200) if rtt <= 20 else (10 if q else self.args.count_100ms)
            messages = [text_message(i, 10240, "delay") for i in range(count)]
            for chunking in (True, False):
                self.sink = self.sinks["chunking" if chunking else "pipelining"]
                proxy = DelayProxy(self.work, rtt, self.dovecot.port, self.sink.port)
                self.route = (proxy.ports["pop3"], proxy.ports["smtp"])
                name = "%d x 10 KB, RTT %d ms%s" % (count, rtt, "" if chunking else ", no CHUNKING")
                programs = ["fervane", "floor"]
                if chunking:
                    # Neither uses CHUNKING: one row each is enough.
                    programs += ["lockstep"] + [p for p in peers if p == "fetchmail" and rtt <= 20]
                runs = {"fetchmail": 1}
                if rtt > 0:
                    runs.update({"fervane": self.args.delay_runs, "floor": self.args.delay_runs,
                                 "lockstep": 1})
                meta = {"group": "delay", "rtt_ms": rtt, "chunking": chunking, "count": count,
                        "baseline": "%d x 10 KB, RTT 0 ms%s" % (40 if q else 200, "" if chunking else ", no CHUNKING")}
                try:
                    self.scenario(name, messages, [p for p in programs if p in peers + ["lockstep"]], runs, 1800,
                                  proxy=proxy, meta=meta)
                finally:
                    proxy.stop()
                    self.route = None
        self.sink = self.sinks["chunking"]

    def mailboxes(self, users):
        """Many mailboxes in one configuration, one Dovecot account each."""
        q = self.args.quick
        small, large = (10, 100) if q else (100, 1000)
        per = 20
        for n in (small, large):
            name = "%d mailboxes, nothing new" % n
            self.sections = [(u, self.dovecot.port) for u in users[:n]]
            self.scenario(name, [], ["fervane"], {}, 900, contents={u: [] for u in users[:n]},
                          meta={"group": "mailboxes", "mailboxes": n})
        closed = free_port()
        name = "%d mailboxes, servers refuse" % large
        self.sections = [(u, closed) for u in users[:large]]
        self.scenario(name, [], ["fervane"], {}, 900, contents={},
                      meta={"group": "mailboxes", "mailboxes": large, "refused": True})
        contents = {u: [text_message(i * per + j, 4096, "mb") for j in range(per)] for i, u in enumerate(users[:small])}
        name = "%d mailboxes x %d x 4 KB" % (small, per)
        self.sections = [(u, self.dovecot.port) for u in users[:small]]
        self.scenario(name, [], ["fervane"], {}, 900, contents=contents,
                      meta={"group": "mailboxes", "mailboxes": small, "logins": "%d mailboxes, nothing new" % small,
                            "against": "1 mailbox x %d x 4 KB" % (small * per)})
        self.sections = None
        name = "1 mailbox x %d x 4 KB" % (small * per)
        self.scenario(name, [text_message(i, 4096, "one") for i in range(small * per)], ["fervane", "floor"], {},
                      900, meta={"group": "mailboxes", "mailboxes": 1})

    def backlog(self, count, timeout):
        """`count` messages of 2 KB waiting in the store of one mailbox whose
        server has nothing new: all are sent in one phase."""
        messages = [text_message(i, 2048, "backlog") for i in range(count)]
        expected = Expected(messages)
        home = self.fervane_home("backlog")
        os.makedirs(os.path.join(home, "Mailbox"))
        keys = []
        for i, data in enumerate(messages):
            path = os.path.join(home, "Mailbox", "21Dec26%05d.eml" % i)
            with open(path, "wb") as f:
                f.write(crlf(data))
            keys.append("Message %d=%s\n" % (i, path))
        self.fervane_config(home, extra_section="".join(keys))
        self.dovecot.fill(POP_USER, [])
        self.sink.clear()
        log("backlog of %d: fervane" % count)
        r = self.run_fervane(timeout, home=home)
        received = self.sink.received()
        r["delivered"] = len(received)
        r["check"] = expected.check(received)
        r["left"] = len(os.listdir(os.path.join(home, "Mailbox")))
        r["count"] = count
        log("   wall %.2f s, cpu %.2f s, rss %.1f MB, delivered %d/%d, exit %d" % (
            r["wall"], r["cpu"], r["rss"], r["delivered"], count, r["status"]))
        return r

    def imap_delivery(self):
        """The same messages delivered by IMAP APPEND (plain IMAP, loopback)
        into another account of the same Dovecot, and forwarded by SMTP."""
        count = 100 if self.args.quick else 1000
        messages = [text_message(i, 10240, "imap") for i in range(count)]
        self.imap = True
        try:
            self.scenario("%d x 10 KB into an IMAP folder" % count, messages, ["fervane"], {}, 900,
                          contents={POP_USER: messages, IMAP_USER: []},
                          meta={"group": "imap", "delivery": "IMAP APPEND into Dovecot"})
        finally:
            self.imap = False
        self.scenario("%d x 10 KB by SMTP" % count, messages, ["fervane"], {}, 900,
                      meta={"group": "imap", "delivery": "SMTP to the receiver"})

    def idle(self, seconds):
        """CPU seconds of a program that waits for its next cycle."""
        home = self.fervane_home("idle")
        self.fervane_config(home, interval=600)
        self.dovecot.fill(POP_USER, [])
        log("idle run of %d s" % seconds)
        rss_file = os.path.join(self.work, "idle.rss")
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file, self.fervane, "--headless", "--home",
                                 home], env=self.fervane_env(home),
                                stdout=open(os.path.join(self.work, "idle.out"), "wb"), stderr=subprocess.STDOUT)
        r = self._cpu_over(proc, seconds)
        try:
            with open(rss_file) as f:
                r["rss_child"] = int(f.read().split()[-1]) / 1024.0
        except (OSError, ValueError, IndexError):
            pass
        return r

    def stalled(self, seconds):
        """CPU seconds of deliver_once while the POP3 server greets and then
        sends nothing until the mailbox's time-out."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        port = listener.getsockname()[1]
        held = []
        stop = threading.Event()

        def accept():
            listener.settimeout(0.5)
            while not stop.is_set():
                try:
                    conn, _ = listener.accept()
                    held.append(conn)
                except OSError:
                    pass
        acceptor = threading.Thread(target=accept)
        acceptor.start()
        home = self.fervane_home("stall")
        self.fervane_config(home, pop_timeout=seconds, pop_port=port)
        log("stalled server for %d s" % seconds)
        try:
            r = run_measured([self.fervane, "--headless", "--home", home, "deliver_once"], seconds + 60,
                             env=self.fervane_env(home), stdout_path=os.path.join(self.work, "stall.out"))
        finally:
            stop.set()
            acceptor.join(5)
            for c in held:
                c.close()
            listener.close()
        return r

    def _cpu_over(self, proc, seconds):
        """`proc` is /usr/bin/time running the program: the program itself
        gets the SIGTERM, and /usr/bin/time then reports and ends."""
        time.sleep(seconds)
        alive = proc.poll() is None
        if alive:
            try:
                with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                children = []
            for child in children:
                os.kill(child, signal.SIGTERM)
            if not children:
                os.kill(proc.pid, signal.SIGTERM)
        result = []
        waiter = threading.Thread(target=lambda: result.append(os.wait4(proc.pid, 0)))
        waiter.start()
        waiter.join(30)
        if waiter.is_alive():
            os.kill(proc.pid, signal.SIGKILL)
            waiter.join(10)
        proc.returncode = 0
        _, status, usage = result[0]
        return {"seconds": seconds, "cpu": usage.ru_utime + usage.ru_stime, "alive": alive,
                "status": os.waitstatus_to_exitcode(status), "rss": usage.ru_maxrss / 1024.0}

    def callgrind(self, count):
        """Instruction count of deliver_once for `count` messages of 10 KB."""
        if not shutil.which("valgrind"):
            return None
        messages = [text_message(i, 10240, "callgrind") for i in range(count)]
        self.dovecot.fill(POP_USER, messages)
        self.sink.clear()
        home = self.fervane_home("callgrind")
        self.fervane_config(home)
        out = os.path.join(self.work, "callgrind.out")
        log("callgrind of deliver_once, %d messages of 10 KB" % count)
        r = run_measured(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, self.fervane,
                          "--headless", "--home", home, "deliver_once"], 600, env=self.fervane_env(home),
                         stdout_path=os.path.join(self.work, "callgrind.log"))
        delivered = len(self.sink.received())
        if not os.path.exists(out):
            return {"delivered": delivered, "error": "no output"}
        annotate = subprocess.run(["callgrind_annotate", "--inclusive=no", out], capture_output=True, text=True,
                                  timeout=120).stdout
        total = None
        for line in annotate.splitlines():
            m = re.match(r"\s*([\d,]+)\s+\(100\.0%\)\s+PROGRAM TOTALS", line) or \
                re.match(r"\s*([\d,]+)\s+PROGRAM TOTALS", line)
            if m:
                total = int(m.group(1).replace(",", ""))
        top = []
        started = False
        for line in annotate.splitlines():
            if re.search(r"file:function", line):
                started = True
                continue
            if started and line.strip():
                top.append(line.rstrip())
                if len(top) >= 15:
                    break
        inclusive = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True, text=True,
                                   timeout=120).stdout
        top_inc = []
        seen = set()
        started = False
        for line in inclusive.splitlines():
            if re.search(r"file:function", line):
                started = True
                continue
            m = re.match(r"\s*([\d,]+ \(\s*[\d.]+%\))\s+(\S+?):(fervane::.*?)(?: \[[^\]]*\])?$", line)
            if started and m and m.group(3) not in seen:
                seen.add(m.group(3))
                top_inc.append("%s  %s  (%s)" % (m.group(1), m.group(3), m.group(2)))
                if len(top_inc) >= 25:
                    break
        return {"delivered": delivered, "count": count, "total": total, "top": top, "top_inclusive": top_inc,
                "wall": r["wall"]}

    def syscalls(self, count, peers):
        """strace -f -c of each program at 0 and at `count` messages of
        10 KB: the calls per message are the difference over `count` (the
        start-up and the logins fall out). Fervane's one run downloads and
        forwards."""
        if not shutil.which("strace"):
            return None
        messages = [text_message(i, 10240, "strace") for i in range(count)]
        found = {"count": count, "programs": {}}
        for program in peers:
            calls = {}
            for n in (0, count):
                self.dovecot.fill(POP_USER, messages[:n])
                self.sink.clear()
                out = os.path.join(self.work, "strace-%s-%d.txt" % (program, n))
                log("strace -c of %s, %d messages of 10 KB" % (program, n))
                self.wrap = ["strace", "-f", "-c", "-w", "-o", out]
                try:
                    getattr(self, "run_" + program)(300)
                finally:
                    self.wrap = []
                with open(out) as f:
                    text = f.read()
                calls[n] = strace_total(text)
                if program == "fervane" and n == count:
                    found["text"] = "\n".join(text.splitlines()[:22])
            delivered = len(self.sink.received())
            found["programs"][program] = {
                "calls_0": calls[0], "calls": calls[count], "delivered": delivered,
                "per_message": (calls[count] - calls[0]) / count if None not in calls.values() else None}
            log("   %s: %s calls at 0, %s at %d" % (program, calls[0], calls[count], count))
        return found

    def micro_benchmarks(self):
        log("micro-benchmarks")
        p = subprocess.run([self.micro, "--benchmark_min_time=0.3"], capture_output=True, text=True, timeout=900)
        return p.stdout

    # --- the whole run --------------------------------------------------

    def run(self):
        q = self.args.quick
        parts = set(self.args.only.split(",")) if self.args.only else set(PARTS)
        unknown = parts - set(PARTS)
        if unknown:
            raise SystemExit("unknown parts: %s (known: %s)" % (", ".join(sorted(unknown)), ", ".join(PARTS)))
        users = ["mb%04d" % i for i in range(1, (100 if q else 1000) + 1)]
        self.dovecot.start([POP_USER] + (users if "mailboxes" in parts else []) +
                           ([IMAP_USER] if "imap" in parts else []), imap="imap" in parts)
        self.sinks["chunking"] = Sink(self.work, "chunking", ["pipelining", "chunking"])
        self.sinks["pipelining"] = Sink(self.work, "pipelining", ["pipelining"])
        self.sink = self.sinks["chunking"]
        self.args.stall_seconds = 5 if q else 20

        def part(key, work):
            if key in parts:
                work()
                self.parts[key] = now_text()

        try:
            peers = ["fervane", "floor"] + (["fetchmail"] if shutil.which("fetchmail") else [])
            if "fetchmail" not in peers:
                self.notes.append("fetchmail is not installed: its columns are empty.")
            if self.args.programs:
                peers = [p for p in peers if p in self.args.programs.split(",")]
            part("a", lambda: self.loopback("1000 x 10 KB", 100 if q else 1000, 10240, peers))
            part("b", lambda: self.loopback("5000 x 2 KB", 200 if q else 5000, 2048, peers))
            # The fixed cost of a run: start-up, one login, nothing to fetch.
            part("startup", lambda: self.scenario("0 messages (start-up)", [], ["fervane", "floor"], {}, 120))

            def big():
                message = attachment_message((5 if q else 50) * 1024 * 1024)
                self.scenario("1 x 50 MB", [message], peers, {"fetchmail": self.args.fetchmail_runs}, 600)
            part("c", big)
            part("delay", lambda: self.delay(peers))
            part("mailboxes", lambda: self.mailboxes(users))
            small, large = (500, 1000) if q else (5000, 10000)
            part("backlog", lambda: self.extra.__setitem__(
                "backlog", [self.backlog(small, 1800), self.backlog(large, 1800)]))
            part("imap", self.imap_delivery)
            part("idle", lambda: self.extra.__setitem__("idle", self.idle(10 if q else 60)))
            part("stall", lambda: self.extra.__setitem__("stall", self.stalled(self.args.stall_seconds)))
            part("syscalls", lambda: self.extra.__setitem__("syscalls", self.syscalls(100, peers)))
            part("callgrind", lambda: self.extra.__setitem__("callgrind", self.callgrind(20 if q else 100)))
        finally:
            for sink in self.sinks.values():
                sink.stop()
            self.dovecot.stop()
        if os.path.exists(self.micro):
            part("micro", lambda: self.extra.__setitem__("micro", self.micro_benchmarks()))
        self.write_report()
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the report -----------------------------------------------------

    def figures(self):
        return {"results": self.results, "extra": self.extra, "sizes": self.sizes, "meta": self.meta,
                "notes": self.notes, "stall_seconds": self.args.stall_seconds, "parts": self.parts,
                "quick": bool(self.args.quick), "runs": self.args.runs, "when": now_text()}

    def write_report(self):
        figures = self.figures()
        if self.args.merge and os.path.exists(self.args.save):
            with open(self.args.save) as f:
                figures = merge_figures(json.load(f), figures)
        with open(self.args.save, "w") as f:
            json.dump(figures, f)
        log("figures saved in " + self.args.save)
        write_report(Saved(self.args, figures), self.args.out)


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")


def strace_total(text):
    """The number of calls in the "total" line of strace -c, or None."""
    for line in text.splitlines():
        fields = line.split()
        if fields and fields[-1] == "total" and len(fields) >= 5:
            return int(fields[3])
    return None


def merge_figures(old, new):
    """The saved figures with those of a run of some parts put in: a scenario
    or a profile measured again replaces the saved one."""
    merged = dict(old)
    for key in ("results", "extra", "sizes", "meta", "parts"):
        merged[key] = dict(old.get(key, {}))
        merged[key].update(new.get(key, {}))
    merged["notes"] = list(dict.fromkeys(old.get("notes", []) + new["notes"]))
    merged["stall_seconds"] = new["stall_seconds"] if "stall" in new["parts"] else old.get("stall_seconds",
                                                                                           new["stall_seconds"])
    merged["quick"] = old.get("quick", False) or new["quick"]
    merged["when"] = new["when"]
    merged["merged"] = True
    return merged


class Saved:
    """The figures of a run (or of several merged) as the report reads them."""

    def __init__(self, args, figures):
        self.args = args
        self.args.stall_seconds = figures.get("stall_seconds", 20)
        self.args.quick = figures.get("quick", getattr(args, "quick", False))
        self.args.runs = figures.get("runs", args.runs)
        self.results, self.extra, self.sizes = figures["results"], figures["extra"], figures["sizes"]
        self.meta = figures.get("meta", {})
        self.notes = figures.get("notes", [])
        self.parts = figures.get("parts", {})
        self.when = figures.get("when", "")
        self.merged = figures.get("merged", False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="build folder with fervane and bench/ programs")
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--fetchmail-runs", type=int, default=1,
                        help="runs of fetchmail per scenario (4 minutes on 5000 x 2 KB)")
    parser.add_argument("--delay-runs", type=int, default=1, help="runs per program over a delayed link")
    parser.add_argument("--count-100ms", type=int, default=50, help="messages at a round trip of 100 ms")
    parser.add_argument("--quick", action="store_true", help="small sizes, to try the harness")
    parser.add_argument("--only", default="", help="only these parts, comma-separated: " + ", ".join(PARTS))
    parser.add_argument("--merge", action="store_true",
                        help="put this run's figures into those saved in --save (replacing what was measured "
                             "again) and report all of them")
    parser.add_argument("--programs", default="",
                        help="only these of fervane,floor,fetchmail (comma-separated), for a quick comparison")
    parser.add_argument("--built-from", default="",
                        help="what the measured build was made from, for the report (default: the work tree)")
    parser.add_argument("--save", default=os.path.join(tempfile.gettempdir(), "fervane-bench-figures.json"),
                        help="where the figures of the run are saved")
    parser.add_argument("--from-json", help="only write the report from figures saved by an earlier run")
    args = parser.parse_args()
    if args.from_json:
        with open(args.from_json) as f:
            write_report(Saved(args, json.load(f)), args.out)
    elif not args.build:
        parser.error("--build is needed to measure")
    else:
        Bench(args).run()


if __name__ == "__main__":
    main()
