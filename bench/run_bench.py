#!/usr/bin/python3
"""Fervane's benchmark against its peers, on loopback.

Sets up a private Dovecot (POP3) with generated mailboxes and a storing SMTP
receiver (bench/smtp_sink.py), then runs each program as a whole process,
several times per scenario:

  fervane   fervane --headless --home DIR deliver_once
  fetchmail one pass, --nodetach, forwarding by SMTP to the same receiver,
            its UID file removed before each run
  floor     bench/floor_client: pipelined RETR, the same bytes submitted,
            nothing stored (the cost of the job without a program); on the
            many-message scenarios also in lock-step (no pipelining, HELO), as
            a diagnostic of what the round trips cost

and measures wall time, user+system CPU and peak RSS (wait4), counts the
messages that arrived and checks their bytes against the originals. It adds
the backlog case (messages waiting in the store, sent in one phase) at two
sizes, the CPU of an idle run and of a run against a stalled server, the
micro-benchmarks, and an instruction count (callgrind) of one small fixed
scenario; then writes everything to docs/PERFORMANCE.md.

    run_bench.py --build BUILD_DIR [--out docs/PERFORMANCE.md] [--runs 3] [--quick]

Run it as root (Dovecot's mail then belongs to "nobody") or as a user that can
run Dovecot. Every server it starts is stopped by its pid at the end.
"""

import argparse
import datetime
import hashlib
import os
import platform
import pwd
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SOURCE_ADDRESS = "sender@source.bench"
DEST_ADDRESS = "dest@dest.bench"
POP_USER = "bench"
POP_PASSWORD = "bench-pw"


def log(*args):
    print("[bench %s]" % time.strftime("%H:%M:%S"), *args, flush=True)


def wait_for_port(port, seconds):
    """True once 127.0.0.1:port accepts a connection and sends a greeting."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.settimeout(2)
                if s.recv(100):
                    return True
        except OSError:
            time.sleep(0.05)
    return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_process(proc, seconds=10):
    """Terminates a process we started, by its pid; kills it if it lingers."""
    if proc is None or proc.poll() is not None:
        return
    os.kill(proc.pid, signal.SIGTERM)
    try:
        proc.wait(seconds)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(seconds)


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
# Servers


class Dovecot:
    """A private Dovecot serving POP3 on a free loopback port, one account."""

    def __init__(self, base):
        self.base = os.path.join(base, "dovecot")
        self.port = 0
        self.proc = None
        os.makedirs(self.base)
        os.chmod(self.base, 0o755)
        if os.geteuid() == 0:
            mail = pwd.getpwnam("nobody")
            self.uid, self.gid = mail.pw_uid, mail.pw_gid
            self.internal, self.login = "dovecot", "dovenull"
            self.group = "dovecot"
        else:
            me = pwd.getpwuid(os.geteuid())
            self.uid, self.gid = me.pw_uid, me.pw_gid
            self.internal = self.login = me.pw_name
            import grp
            self.group = grp.getgrgid(os.getegid()).gr_name
        self.home = os.path.join(self.base, "mail")
        self.maildir = os.path.join(self.home, "Maildir")
        for sub in ("run", "state", "log"):
            os.makedirs(os.path.join(self.base, sub))
        self.binary = shutil.which("dovecot") or "/usr/sbin/dovecot"

    def _own(self, path):
        if os.geteuid() == 0:
            os.chown(path, self.uid, self.gid)

    def fill(self, messages):
        """The mailbox holds exactly `messages` (LF line ends) afterwards,
        with fresh indexes, so every run starts from the same state."""
        if os.path.exists(self.home):
            shutil.rmtree(self.home)
        for sub in ("", "/Maildir", "/Maildir/new", "/Maildir/cur", "/Maildir/tmp"):
            path = self.home + sub
            os.makedirs(path)
            os.chmod(path, 0o700)
            self._own(path)
        new = os.path.join(self.maildir, "new")
        for i, data in enumerate(messages):
            path = os.path.join(new, "%07d.bench.local" % (i + 1))
            with open(path, "wb") as f:
                f.write(data)
            self._own(path)

    def count(self):
        return sum(len(os.listdir(os.path.join(self.maildir, d))) for d in ("new", "cur"))

    def start(self):
        with open(os.path.join(self.base, "passwd"), "w") as f:
            f.write("%s:{PLAIN}%s:%d:%d::%s::\n" % (POP_USER, POP_PASSWORD, self.uid, self.gid, self.home))
        os.chmod(os.path.join(self.base, "passwd"), 0o644)
        for attempt in range(5):
            self.port = free_port()
            conf = os.path.join(self.base, "dovecot.conf")
            with open(conf, "w") as f:
                f.write(textwrap.dedent("""\
                    base_dir = {b}/run
                    state_dir = {b}/state
                    log_path = {b}/log/dovecot.log
                    instance_name = fervane-bench-{p}
                    protocols = pop3
                    listen = 127.0.0.1
                    ssl = no
                    disable_plaintext_auth = no
                    auth_mechanisms = plain
                    default_internal_user = {i}
                    default_internal_group = {g}
                    default_login_user = {l}
                    first_valid_uid = 1
                    first_valid_gid = 1
                    mail_location = maildir:~/Maildir
                    pop3_uidl_format = %08Xu%08Xv
                    passdb {{
                      driver = passwd-file
                      args = scheme=PLAIN username_format=%u {b}/passwd
                    }}
                    userdb {{
                      driver = passwd-file
                      args = username_format=%u {b}/passwd
                    }}
                    service pop3-login {{
                      chroot =
                      inet_listener pop3 {{
                        address = 127.0.0.1
                        port = {p}
                      }}
                      inet_listener pop3s {{
                        port = 0
                      }}
                    }}
                    service anvil {{
                      chroot =
                    }}
                    service imap-login {{
                      chroot =
                    }}
                    """).format(b=self.base, p=self.port, i=self.internal, g=self.group, l=self.login))
            self.proc = subprocess.Popen([self.binary, "-F", "-c", conf], stdout=subprocess.DEVNULL,
                                         stderr=open(os.path.join(self.base, "log", "stderr.log"), "ab"))
            if wait_for_port(self.port, 15):
                return
            stop_process(self.proc)
            self.proc = None
        raise RuntimeError("Dovecot did not start; see " + os.path.join(self.base, "log"))

    def stop(self):
        stop_process(self.proc)
        self.proc = None


class Sink:
    """bench/smtp_sink.py on a free loopback port, storing into a folder."""

    def __init__(self, base):
        self.folder = os.path.join(base, "received")
        os.makedirs(self.folder)
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "smtp_sink.py"), self.folder],
                                     stdout=subprocess.PIPE, stderr=open(os.path.join(base, "sink.log"), "ab"))
        import select
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        line = self.proc.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            stop_process(self.proc)
            raise RuntimeError("the SMTP receiver did not start")
        self.port = int(line)

    def clear(self):
        for name in os.listdir(self.folder):
            os.unlink(os.path.join(self.folder, name))

    def received(self):
        names = sorted(n for n in os.listdir(self.folder) if n.endswith(".eml"))
        return [os.path.join(self.folder, n) for n in names]

    def stop(self):
        stop_process(self.proc)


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
        self.sink = None
        self.results = {}   # scenario -> program -> [runs]
        self.notes = []
        self.extra = {}

    # --- the programs ---------------------------------------------------

    def fervane_home(self, name):
        home = os.path.join(self.work, "home-" + name)
        if os.path.exists(home):
            shutil.rmtree(home)
        os.makedirs(home)
        os.chmod(home, 0o700)  # also its runtime folder
        return home

    def fervane_config(self, home, interval=5, pop_timeout=60, extra_section=""):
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

            [{user} - 127.0.0.1]
            POP3 Server=127.0.0.1
            POP3 Port={pop}
            POP3 Timeout={pop_timeout}
            User ID={user}
            User Password={password}
            Leave Messages On Server=0
            Use LOG file=1
            To Address 0={dest}
            """).format(interval=interval, smtp=self.sink.port, pop=self.dovecot.port, user=POP_USER,
                        password=POP_PASSWORD, dest=DEST_ADDRESS, pop_timeout=pop_timeout)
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

    def run_fervane(self, timeout, home=None):
        home = home or self.fervane_home("run")
        if not os.path.exists(os.path.join(home, "fervane.ini")):
            self.fervane_config(home)
        return run_measured([self.fervane, "--headless", "--home", home, "deliver_once"], timeout,
                            env=self.fervane_env(home), stdout_path=os.path.join(self.work, "fervane.out"))

    def run_nosync(self, timeout):
        """Diagnostic: fervane with fsync made a no-op (bench/nosync.cpp)."""
        home = self.fervane_home("run")
        self.fervane_config(home)
        env = self.fervane_env(home)
        env["LD_PRELOAD"] = self.nosync
        return run_measured([self.fervane, "--headless", "--home", home, "deliver_once"], timeout, env=env,
                            stdout_path=os.path.join(self.work, "fervane.out"))

    def run_fetchmail(self, timeout):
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
                """).format(pop=self.dovecot.port, smtp=self.sink.port, user=POP_USER, password=POP_PASSWORD,
                            dest=DEST_ADDRESS))
        os.chmod(rc, 0o600)
        env = dict(os.environ)
        env["HOME"] = home
        return run_measured(["fetchmail", "-f", rc, "--idfile", idfile, "--nodetach", "--pidfile",
                             os.path.join(home, "pid"), "-N"], timeout, env=env,
                            stdout_path=os.path.join(self.work, "fetchmail.out"))

    def run_floor(self, timeout, lockstep=False):
        return run_measured([self.floor, "127.0.0.1", str(self.dovecot.port), POP_USER, POP_PASSWORD, "127.0.0.1",
                             str(self.sink.port), SOURCE_ADDRESS, DEST_ADDRESS] + (["--lockstep"] if lockstep else []),
                            timeout, stdout_path=os.path.join(self.work, "floor.out"))

    def run_lockstep(self, timeout):
        """Diagnostic: the floor without pipelining (each command waits for its reply, HELO)."""
        return self.run_floor(timeout, lockstep=True)

    # --- scenarios ------------------------------------------------------

    def scenario(self, name, messages, programs, runs, timeout):
        expected = Expected(messages)
        table = self.results.setdefault(name, {})
        for program in programs:
            n_runs = runs.get(program, self.args.runs) if isinstance(runs, dict) else runs
            for run in range(n_runs):
                self.dovecot.fill(messages)
                self.sink.clear()
                log("%s: %s, run %d of %d" % (name, program, run + 1, n_runs))
                r = getattr(self, "run_" + program)(timeout)
                received = self.sink.received()
                r["delivered"] = len(received)
                r["left_on_server"] = self.dovecot.count()
                r["check"] = expected.check(received)
                log("   wall %.2f s, cpu %.2f s, rss %.1f MB, delivered %d/%d, exit %d%s" % (
                    r["wall"], r["cpu"], r["rss"], r["delivered"], len(messages), r["status"],
                    " TIMED OUT" if r["timed_out"] else ""))
                table.setdefault(program, []).append(r)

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
        self.dovecot.fill([])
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

    def idle(self, seconds):
        """CPU seconds of a program that waits for its next cycle."""
        home = self.fervane_home("idle")
        self.fervane_config(home, interval=600)
        self.dovecot.fill([])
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
        self.fervane_config(home, pop_timeout=seconds)
        with open(os.path.join(home, "fervane.ini")) as f:
            text = f.read().replace("POP3 Port=%d" % self.dovecot.port, "POP3 Port=%d" % port)
        with open(os.path.join(home, "fervane.ini"), "w") as f:
            f.write(text)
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
        self.dovecot.fill(messages)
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

    def syscalls(self, count):
        """strace -c of deliver_once: which system calls the time goes to."""
        if not shutil.which("strace"):
            return None
        messages = [text_message(i, 10240, "strace") for i in range(count)]
        self.dovecot.fill(messages)
        self.sink.clear()
        home = self.fervane_home("strace")
        self.fervane_config(home)
        out = os.path.join(self.work, "strace.txt")
        log("strace -c of deliver_once, %d messages of 10 KB" % count)
        run_measured(["strace", "-f", "-c", "-w", "-o", out, self.fervane, "--headless", "--home", home,
                      "deliver_once"], 300, env=self.fervane_env(home))
        with open(out) as f:
            lines = f.read().splitlines()
        return {"count": count, "text": "\n".join(lines[:22])}

    def micro_benchmarks(self):
        log("micro-benchmarks")
        p = subprocess.run([self.micro, "--benchmark_min_time=0.3"], capture_output=True, text=True, timeout=900)
        return p.stdout

    # --- the whole run --------------------------------------------------

    def run(self):
        q = self.args.quick
        self.dovecot.start()
        self.sink = Sink(self.work)
        try:
            peers = ["fervane", "floor"] + (["fetchmail"] if shutil.which("fetchmail") else [])
            if "fetchmail" not in peers:
                self.notes.append("fetchmail is not installed: its columns are empty.")
            if self.args.programs:
                peers = [p for p in peers if p in self.args.programs.split(",")]
            self.sizes = {}
            scen = [
                ("1000 x 10 KB", 100 if q else 1000, 10240),
                ("5000 x 2 KB", 200 if q else 5000, 2048),
            ]
            for name, count, size in scen:
                messages = [text_message(i, size, name.split()[0]) for i in range(count)]
                self.sizes[name] = (count, sum(len(crlf(m)) for m in messages))
                runs = {"fetchmail": self.args.fetchmail_5000_runs} if count >= 5000 else {}
                programs = peers + ["lockstep"]
                if os.path.exists(self.nosync) and not self.args.programs:
                    programs.append("nosync")
                runs["nosync"] = 1
                self.scenario(name, messages, programs, runs, 900)
            # The fixed cost of a run: start-up, one login, nothing to fetch.
            self.sizes["0 messages (start-up)"] = (0, 0)
            self.scenario("0 messages (start-up)", [], ["fervane", "floor"], {}, 120)
            big = attachment_message((5 if q else 50) * 1024 * 1024)
            name = "1 x 50 MB"
            self.sizes[name] = (1, len(crlf(big)))
            self.scenario(name, [big], peers, {}, 600)
            del big

            small, large = (500, 1000) if q else (5000, 10000)
            self.extra["backlog"] = [self.backlog(small, 1800), self.backlog(large, 1800)]
            self.extra["idle"] = self.idle(10 if q else 60)
            self.args.stall_seconds = 5 if q else 20
            self.extra["stall"] = self.stalled(self.args.stall_seconds)
            self.extra["syscalls"] = self.syscalls(100)
            self.extra["callgrind"] = self.callgrind(20 if q else 100)
        finally:
            self.sink.stop()
            self.dovecot.stop()
        if os.path.exists(self.micro):
            self.extra["micro"] = self.micro_benchmarks()
        self.write_report()
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the report -----------------------------------------------------

    def write_report(self):
        import json
        from report import write_report
        with open(self.args.save, "w") as f:
            self.when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
            json.dump({"results": self.results, "extra": self.extra, "sizes": self.sizes, "notes": self.notes,
                       "stall_seconds": self.args.stall_seconds, "when": self.when}, f)
        write_report(self, self.args.out)


def report_from_json(args):
    """Writes the report again from the figures a run saved."""
    import json
    from report import write_report
    with open(args.from_json) as f:
        data = json.load(f)

    class Saved:
        pass
    bench = Saved()
    bench.args = args
    bench.args.stall_seconds = data["stall_seconds"]
    bench.results, bench.extra, bench.sizes, bench.notes = data["results"], data["extra"], data["sizes"], data["notes"]
    bench.when = data.get("when", "")
    write_report(bench, args.out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="build folder with fervane and bench/ programs")
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "PERFORMANCE.md"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--fetchmail-5000-runs", type=int, default=1,
                        help="runs of fetchmail on 5000 x 2 KB (about 4 minutes each)")
    parser.add_argument("--quick", action="store_true", help="small sizes, to try the harness")
    parser.add_argument("--programs", default="",
                        help="only these of fervane,floor,fetchmail (comma-separated), for a quick comparison")
    parser.add_argument("--built-from", default="",
                        help="what the measured build was made from, for the report (default: the work tree)")
    parser.add_argument("--save", default=os.path.join(tempfile.gettempdir(), "fervane-bench-figures.json"),
                        help="where the figures of the run are saved")
    parser.add_argument("--from-json", help="only write the report from figures saved by an earlier run")
    args = parser.parse_args()
    sys.dont_write_bytecode = True  # no __pycache__ in the source tree
    sys.path.insert(0, HERE)
    if args.from_json:
        report_from_json(args)
    else:
        Bench(args).run()


if __name__ == "__main__":
    main()
