"""The benchmark's servers on loopback: a private Dovecot (POP3, and IMAP
when asked) with any number of accounts, the storing SMTP receiver
(smtp_sink.py) and the delay proxy (delay_proxy.py). Every process started
here is stopped by its pid."""

import json
import os
import pwd
import select
import shutil
import signal
import socket
import subprocess
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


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
    """A loopback port nobody listens on (at the time of asking)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_process(proc, seconds=10):
    """Terminates a process we started, by its pid; kills it if it lingers."""
    if proc is None:
        return
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(seconds)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(seconds)
    if proc.stdout:
        proc.stdout.close()


def first_line(proc, seconds, what):
    """The first line a helper we started prints, or its stop and an error."""
    ready, _, _ = select.select([proc.stdout], [], [], seconds)
    line = proc.stdout.readline() if ready else b""
    if not line.strip():
        stop_process(proc)
        raise RuntimeError(what + " did not start")
    return line.decode().strip()


class Dovecot:
    """A private Dovecot serving POP3 on a free loopback port (and with
    start(imap=True) IMAP on imap_port, plain, storing what is appended with
    the CR LF line ends it came with). It knows the accounts given to start(),
    each with its own maildir (user name = password prefix, see password())."""

    def __init__(self, base):
        self.base = os.path.join(base, "dovecot")
        self.port = 0
        self.imap_port = 0
        self.proc = None
        self.users = []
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
        self.homes = os.path.join(self.base, "mail")
        for sub in ("run", "state", "log", "mail"):
            os.makedirs(os.path.join(self.base, sub))
        os.chmod(self.homes, 0o755)
        self.binary = shutil.which("dovecot") or "/usr/sbin/dovecot"

    @staticmethod
    def password(user):
        return user + "-pw"

    def home(self, user):
        return os.path.join(self.homes, user)

    def _own(self, path):
        if os.geteuid() == 0:
            os.chown(path, self.uid, self.gid)

    def fill(self, user, messages):
        """The account holds exactly `messages` (LF line ends) afterwards,
        with fresh indexes, so every run starts from the same state."""
        home = self.home(user)
        if os.path.exists(home):
            shutil.rmtree(home)
        for sub in ("", "/Maildir", "/Maildir/new", "/Maildir/cur", "/Maildir/tmp"):
            path = home + sub
            os.makedirs(path)
            os.chmod(path, 0o700)
            self._own(path)
        new = os.path.join(home, "Maildir", "new")
        for i, data in enumerate(messages):
            path = os.path.join(new, "%07d.bench.local" % (i + 1))
            with open(path, "wb") as f:
                f.write(data)
            self._own(path)

    def fill_all(self, contents):
        """`contents`: user -> messages; every other account left empty."""
        for user in self.users:
            self.fill(user, contents.get(user, []))

    def files(self, user):
        """The message files of the account's INBOX (new and cur)."""
        maildir = os.path.join(self.home(user), "Maildir")
        return sorted(os.path.join(maildir, d, n) for d in ("new", "cur") if os.path.isdir(os.path.join(maildir, d))
                      for n in os.listdir(os.path.join(maildir, d)))

    def count(self, users=None):
        total = 0
        for user in self.users if users is None else users:
            maildir = os.path.join(self.home(user), "Maildir")
            total += sum(len(os.listdir(os.path.join(maildir, d))) for d in ("new", "cur")
                         if os.path.isdir(os.path.join(maildir, d)))
        return total

    def start(self, users, imap=False):
        self.users = list(users)
        with open(os.path.join(self.base, "passwd"), "w") as f:
            for user in self.users:
                f.write("%s:{PLAIN}%s:%d:%d::%s::\n" % (user, self.password(user), self.uid, self.gid,
                                                        self.home(user)))
        os.chmod(os.path.join(self.base, "passwd"), 0o644)
        for attempt in range(5):
            self.port = free_port()
            self.imap_port = free_port() if imap else 0
            if self.imap_port == self.port:
                continue
            conf = os.path.join(self.base, "dovecot.conf")
            with open(conf, "w") as f:
                f.write(textwrap.dedent("""\
                    base_dir = {b}/run
                    state_dir = {b}/state
                    log_path = {b}/log/dovecot.log
                    instance_name = fervane-bench-{p}
                    protocols = {protocols}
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
                      inet_listener imap {{
                        address = 127.0.0.1
                        port = {ip}
                      }}
                      inet_listener imaps {{
                        port = 0
                      }}
                    }}
                    """).format(b=self.base, p=self.port, i=self.internal, g=self.group, l=self.login,
                                ip=self.imap_port, protocols="pop3 imap" if imap else "pop3"))
                if imap:
                    f.write("mail_save_crlf = yes\n")
            with open(os.path.join(self.base, "log", "stderr.log"), "ab") as err:
                self.proc = subprocess.Popen([self.binary, "-F", "-c", conf], stdout=subprocess.DEVNULL, stderr=err)
            if wait_for_port(self.port, 15) and (not imap or wait_for_port(self.imap_port, 15)):
                return
            stop_process(self.proc)
            self.proc = None
        raise RuntimeError("Dovecot did not start; see " + os.path.join(self.base, "log"))

    def stop(self):
        stop_process(self.proc)
        self.proc = None


class Sink:
    """smtp_sink.py on a free loopback port, storing into a folder of its own;
    `extensions` are its options ("pipelining", "chunking")."""

    def __init__(self, base, name, extensions):
        self.extensions = list(extensions)
        self.folder = os.path.join(base, "received-" + name)
        os.makedirs(self.folder)
        with open(os.path.join(base, "sink-%s.log" % name), "ab") as err:
            self.proc = subprocess.Popen([PYTHON, os.path.join(HERE, "smtp_sink.py"), self.folder] +
                                         ["--" + e for e in self.extensions], stdout=subprocess.PIPE, stderr=err)
        line = first_line(self.proc, 20, "the SMTP receiver")
        if not line.isdigit():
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


class DelayProxy:
    """delay_proxy.py in front of the POP3 and the SMTP server: `ports` are
    where to connect instead; take() gives the connections that ended since
    the last call, as the proxy counted them."""

    def __init__(self, base, rtt_ms, pop3_port, smtp_port):
        self.rtt_ms = rtt_ms
        self.stats = os.path.join(base, "proxy-%s.stats" % rtt_ms)
        open(self.stats, "w").close()
        self.read_to = 0
        with open(os.path.join(base, "proxy.log"), "ab") as err:
            self.proc = subprocess.Popen([PYTHON, os.path.join(HERE, "delay_proxy.py"), "--rtt-ms", str(rtt_ms),
                                          "--stats", self.stats, "pop3=%d" % pop3_port, "smtp=%d" % smtp_port],
                                         stdout=subprocess.PIPE, stderr=err)
        self.ports = json.loads(first_line(self.proc, 20, "the delay proxy"))

    def take(self, settle):
        """The records since the last take, after `settle` seconds for the
        proxy to see the last connection end."""
        time.sleep(settle)
        with open(self.stats, "rb") as f:
            f.seek(self.read_to)
            text = f.read()
        text = text[:text.rfind(b"\n") + 1]  # a line being written waits for the next take
        self.read_to += len(text)
        return [json.loads(line) for line in text.decode().splitlines() if line.strip()]

    def stop(self):
        stop_process(self.proc)
