"""Writes docs/PERFORMANCE.md from the figures of one run of run_bench.py."""

import datetime
import os
import platform
import re
import statistics
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PROGRAMS = ["fervane", "floor", "fetchmail", "lockstep", "nosync"]
LABELS = {"nosync": "fervane, fsync off (diagnostic)", "lockstep": "floor, lock-step (diagnostic)"}

# The targets: wall time at most this many times the floor's, per scenario.
WALL_VS_FLOOR = {"1000 x 10 KB": 1.3, "5000 x 2 KB": 1.3, "1 x 50 MB": 1.1}
ROUND_TRIPS = 1.3           # per message at 20 ms, servers with PIPELINING
ROUND_TRIPS_CHUNKING = 1.0  # ... and CHUNKING: under this
REFUSED_SECONDS = 2.0       # a cycle of 1,000 mailboxes whose servers refuse
MAILBOXES_VS_ONE = 1.3      # 100 x 20 x 4 KB against 2000 x 4 KB plus the logins
RSS_START_MB = 12.0
RSS_LIMIT_MB = 30.0
SYSCALLS_PER_MESSAGE = 30


def command_output(argv):
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=20)
        return (p.stdout + p.stderr).strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def machine():
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cores = os.cpu_count()
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = "%.0f GB" % (kb / 1024 / 1024)
    except (OSError, ValueError, IndexError):
        pass
    fs = command_output(["findmnt", "-n", "-o", "FSTYPE,OPTIONS", "--target", "/tmp"]).split()
    return "%s, %s cores, %s RAM, Linux %s, /tmp on %s" % (cpu, cores, mem, platform.release(),
                                                          fs[0] if fs else "?")


def versions():
    fetchmail = command_output(["fetchmail", "--version"]).splitlines()
    fetchmail = fetchmail[0] if fetchmail else "not installed"
    m = re.search(r"release ([\d.]+)", fetchmail)
    dovecot = command_output(["dovecot", "--version"]) or "?"
    aiosmtpd = command_output(["/usr/bin/python3", "-c", "import aiosmtpd; print(aiosmtpd.__version__)"]) or "?"
    commit = command_output(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"]) or "?"
    return {"fetchmail": m.group(1) if m else fetchmail, "dovecot": dovecot.split()[0], "aiosmtpd": aiosmtpd,
            "commit": commit}


def fmt(value, digits=2):
    return "—" if value is None else ("%.*f" % (digits, value))


def median(values):
    return statistics.median(values) if values else None




def check_text(runs, count):
    if count == 0:
        return "—"
    exact = min(r["check"][0] for r in runs)
    traced = min(r["check"][1] for r in runs)
    wrong = max(r["check"][2] for r in runs)
    added = max(r["check"][3] for r in runs)
    # A duplicate or a message nobody sent must not hide behind a full count.
    extra = ", %d unexpected (duplicate or unknown)" % wrong if wrong else ""
    if exact == count:
        return "all %d identical%s" % (count, extra)
    if exact + traced == count:
        return "all %d identical after a %d-byte trace header it adds%s" % (count, added, extra)
    return "%d identical, %d with its header, %d wrong or missing" % (exact, traced, count - exact - traced)


def group(bench, name):
    return bench.meta.get(name, {}).get("group", "loopback")


def wall_median(bench, name, program):
    runs = bench.results.get(name, {}).get(program)
    return median([r["wall"] for r in runs]) if runs else None


def scenario_table(bench, name):
    table = bench.results.get(name, {})
    count, size = bench.sizes[name]
    medians = {p: median([r["wall"] for r in table[p]]) for p in table}
    lines = ["| program | runs | wall min (s) | wall median (s) | CPU user+sys median (s) | peak RSS max (MB) "
             "| delivered | byte check | × fetchmail | × floor |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for program in PROGRAMS:
        runs = table.get(program)
        if not runs:
            continue
        wall = [r["wall"] for r in runs]
        cpu = [r["cpu"] for r in runs]
        rss = max(r["rss"] for r in runs)
        delivered = min(r["delivered"] for r in runs)
        timed_out = any(r["timed_out"] for r in runs)
        vs_fetch = medians[program] / medians["fetchmail"] if medians.get("fetchmail") else None
        vs_floor = medians[program] / medians["floor"] if medians.get("floor") else None
        lines.append("| %s | %d | %s | %s | %s | %s | %d / %d%s | %s | %s | %s |" % (
            LABELS.get(program, program), len(runs), fmt(min(wall)), fmt(median(wall)), fmt(median(cpu)),
            fmt(rss, 1), delivered, count, " (timed out)" if timed_out else "", check_text(runs, count),
            fmt(vs_fetch, 3), fmt(vs_floor, 2)))
    return "\n".join(lines)


def round_trips(bench, name, program):
    """Round trips per message over a delayed link: (wall - the same
    program's wall without the delay, per message) / (RTT x messages)."""
    meta = bench.meta.get(name, {})
    rtt = meta.get("rtt_ms", 0) / 1000.0
    wall = wall_median(bench, name, program)
    base_name = meta.get("baseline")
    base = wall_median(bench, base_name, program) if base_name else None
    if not rtt or wall is None or base is None or not meta.get("count"):
        return None
    transfer = base * meta["count"] / bench.sizes[base_name][0]
    return (wall - transfer) / (rtt * meta["count"])


def link_counts(runs, count, label, key):
    """Median over the runs of the proxy's `key` per message on the `label` connections."""
    per_run = [sum(c[key] for c in r.get("links", []) if c["name"] == label) / count for r in runs if "links" in r]
    return median(per_run)


def open_section(bench, add, kind, heading, text):
    """The scenarios of one kind; their section's heading and text when there are any."""
    names = [n for n in bench.results if group(bench, n) == kind]
    if names:
        add(heading + "\n")
        add(text + "\n")
    return names


def delay_section(bench, add):
    names = open_section(bench, add, "delay", "## Over a delayed link",
        "The same servers behind bench/delay_proxy.py: both the POP3 and the SMTP connection go through it, each "
        "direction delayed by half the round trip (RTT), no bandwidth limit; a connection reaches the server 1.5 "
        "RTT after the connect (the TCP handshake). RTT 0 is the same path without the delay. The receiver offers "
        "PIPELINING and CHUNKING, or (rows \"no CHUNKING\") PIPELINING only; Dovecot offers PIPELINING.")
    if not names:
        return
    add("- *round trips per message* (wall): (wall − the same program's wall at RTT 0 for as many messages) / "
        "(RTT × messages): the time the link added, in round trips; it includes the fixed ones of the greetings "
        "and logins spread over the messages. The targets are in this measure.")
    add("- *turns per message* (counted by the proxy): how often the client sent after bytes of the server had "
        "reached it, POP3 + SMTP; a client that keeps a window of commands full counts a turn for every refill. "
        "*waits* are the turns after the client had sent nothing for at least one RTT: the round trips it sat "
        "out.\n")
    add("| link | program | runs | wall median (s) | × floor | round trips per message (wall) | turns per message "
        "POP3 + SMTP | waits per message | delivered | byte check |")
    add("|---|---|---|---|---|---|---|---|---|---|")
    for name in names:
        meta = bench.meta[name]
        count = bench.sizes[name][0]
        floor = wall_median(bench, name, "floor")
        for program in PROGRAMS:
            runs = bench.results[name].get(program)
            if not runs:
                continue
            wall = median([r["wall"] for r in runs])
            pop, smtp = link_counts(runs, count, "pop3", "turns"), link_counts(runs, count, "smtp", "turns")
            waits = [link_counts(runs, count, label, "waits") for label in ("pop3", "smtp")]
            add("| %s | %s | %d | %s | %s | %s | %s + %s | %s | %d / %d | %s |" % (
                name, LABELS.get(program, program), len(runs), fmt(wall), fmt(wall / floor if floor else None),
                fmt(round_trips(bench, name, program)), fmt(pop), fmt(smtp),
                fmt(sum(waits) if meta.get("rtt_ms") and None not in waits else None),
                min(r["delivered"] for r in runs), count, check_text(runs, count)))
    add("")


def mailbox_section(bench, add):
    names = open_section(bench, add, "mailboxes", "## Many mailboxes",
        "One configuration with N mailbox sections, one Dovecot account each, one `deliver_once`. \"Servers "
        "refuse\": every section names a loopback port nobody listens on, so each connect fails at once.")
    if not names:
        return
    add("| scenario | mailboxes | messages | program | runs | wall min (s) | wall median (s) | CPU median (s) "
        "| peak RSS max (MB) | ms per mailbox | delivered | byte check |")
    add("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name in names:
        count = bench.sizes[name][0]
        boxes = bench.meta[name].get("mailboxes", 1)
        for program in PROGRAMS:
            runs = bench.results[name].get(program)
            if not runs:
                continue
            wall = [r["wall"] for r in runs]
            add("| %s | %d | %d | %s | %d | %s | %s | %s | %s | %s | %d / %d | %s |" % (
                name, boxes, count, program, len(runs), fmt(min(wall)), fmt(median(wall)),
                fmt(median([r["cpu"] for r in runs])), fmt(max(r["rss"] for r in runs), 1),
                fmt(1000 * median(wall) / boxes if boxes > 1 else None, 1), min(r["delivered"] for r in runs),
                count, check_text(runs, count)))
    add("")


def imap_section(bench, add):
    names = open_section(bench, add, "imap", "## Delivery into an IMAP folder",
        "One mailbox of the same Dovecot fetched by POP3 and delivered two ways in one `deliver_once`: by IMAP "
        "APPEND (plain IMAP on loopback, one connection, LITERAL+ as Dovecot offers it) into the INBOX of a second "
        "account, and forwarded by SMTP to the receiver (PIPELINING and CHUNKING). Byte check: every file Dovecot "
        "stored (it keeps the CR LF line ends it was given) or the receiver stored, compared with its original.")
    for name in names:
        size = bench.sizes[name][1]
        add("### %s: %s (%.1f MB in all)\n" % (name, bench.meta[name].get("delivery", ""), size / 1e6))
        add(scenario_table(bench, name))
        add("")


def syscall_section(bench, add):
    prof = bench.extra.get("syscalls")
    if not prof:
        return
    add("## System calls per message (strace -f -c)\n")
    add("Each program under `strace -f -c`, once with nothing to fetch and once with %d messages of 10 KB "
        "(loopback, the receiver with PIPELINING and CHUNKING); per message = the difference / %d, so that "
        "start-up and logins fall out. Fervane's run downloads and forwards (`deliver_once`).\n" % (
            prof["count"], prof["count"]))
    add("| program | calls, 0 messages | calls, %d messages | per message | delivered |" % prof["count"])
    add("|---|---|---|---|---|")
    for program in PROGRAMS:
        p = prof.get("programs", {}).get(program)
        if p:
            add("| %s | %s | %s | %s | %d / %d |" % (program, p["calls_0"], p["calls"], fmt(p["per_message"], 1),
                                                  p["delivered"], prof["count"]))
    if prof.get("text"):
        add("\nFervane, %d messages, by call:\n" % prof["count"])
        add("```")
        add(prof["text"])
        add("```")
    add("")


def yes(met):
    return "yes" if met else "**no**"


def targets(bench, add):
    add("## Targets\n")
    add("| target | measured | met |")
    add("|---|---|---|")
    for name, limit in WALL_VS_FLOOR.items():
        f, fl = wall_median(bench, name, "fervane"), wall_median(bench, name, "floor")
        if f and fl:
            fm = wall_median(bench, name, "fetchmail")
            add("| %s: wall ≤ %.1f × floor | %.2f × floor (%s s vs %s s)%s | %s |" % (
                name, limit, f / fl, fmt(f), fmt(fl), (", %.3f × fetchmail" % (f / fm)) if fm else "",
                yes(f / fl <= limit)))
    for name, meta in bench.meta.items():
        if meta.get("group") != "delay" or meta.get("rtt_ms") != 20 or name not in bench.results:
            continue
        rt, floor_rt = round_trips(bench, name, "fervane"), round_trips(bench, name, "floor")
        if rt is None:
            continue
        if meta.get("chunking"):
            add("| RTT 20 ms, %d x 10 KB, PIPELINING and CHUNKING: under %.0f round trip per message | %.2f "
                "(wall %s s; the floor: %s) | %s |" % (meta["count"], ROUND_TRIPS_CHUNKING, rt,
                                                   fmt(wall_median(bench, name, "fervane")), fmt(floor_rt),
                                                   yes(rt < ROUND_TRIPS_CHUNKING)))
        else:
            add("| RTT 20 ms, %d x 10 KB, PIPELINING: ≤ %.1f round trips per message | %.2f (wall %s s; the "
                "floor: %s) | %s |" % (meta["count"], ROUND_TRIPS, rt, fmt(wall_median(bench, name, "fervane")),
                                fmt(floor_rt), yes(rt <= ROUND_TRIPS)))
    for name, meta in bench.meta.items():
        if meta.get("group") == "mailboxes" and meta.get("refused") and name in bench.results:
            w = wall_median(bench, name, "fervane")
            add("| %s: a cycle ≤ %.0f s | %s s | %s |" % (name, REFUSED_SECONDS, fmt(w), yes(w <= REFUSED_SECONDS)))
    for name, meta in bench.meta.items():
        if not meta.get("against") or name not in bench.results:
            continue
        many, one = wall_median(bench, name, "fervane"), wall_median(bench, meta["against"], "fervane")
        logins_all = wall_median(bench, meta["logins"], "fervane")
        start = wall_median(bench, "0 messages (start-up)", "fervane")
        if None in (many, one, logins_all):
            continue
        logins = logins_all - (start or 0)
        bound = one + logins
        add("| %s ≤ %.1f × (%s + the logins) | %s s against %s s + %s s (%s %s) = %.2f × | %s |" % (
            name, MAILBOXES_VS_ONE, meta["against"], fmt(many), fmt(one), fmt(logins), meta["logins"],
            "less one start-up" if start else "with its start-up", many / bound, yes(many <= MAILBOXES_VS_ONE * bound)))
    start_runs = bench.results.get("0 messages (start-up)", {}).get("fervane")
    if start_runs:
        rss = max(r["rss"] for r in start_runs)
        add("| headless RSS at start ≤ %.0f MB | %.1f MB (peak of `deliver_once` with nothing to fetch) | %s |" % (
            RSS_START_MB, rss, yes(rss <= RSS_START_MB)))
    peak = [(r["rss"], name) for name, t in bench.results.items() for r in t.get("fervane", [])]
    peak += [(r["rss"], "backlog of %d" % r["count"]) for r in bench.extra.get("backlog") or []]
    if peak:
        rss, where = max(peak)
        add("| headless RSS ≤ %.0f MB on any size | %.1f MB at most (%s) | %s |" % (RSS_LIMIT_MB, rss, where,
                                                                               yes(rss <= RSS_LIMIT_MB)))
    prof = (bench.extra.get("syscalls") or {}).get("programs", {}).get("fervane")
    if prof and prof.get("per_message") is not None:
        add("| system calls per message ≤ %d | %.1f | %s |" % (SYSCALLS_PER_MESSAGE, prof["per_message"],
                                                            yes(prof["per_message"] <= SYSCALLS_PER_MESSAGE)))
    idle = bench.extra.get("idle")
    if idle:
        add("| CPU while idle: ~0 | %.3f s CPU over %d s (%.2f %% of one core) | %s |" % (
            idle["cpu"], idle["seconds"], 100 * idle["cpu"] / idle["seconds"], yes(idle["cpu"] / idle["seconds"] < 0.005)))
    stall = bench.extra.get("stall")
    if stall:
        add("| CPU while a server stalls: ~0 | %.3f s CPU over a %.1f s run (the POP3 time-out is %d s) | %s |" % (
            stall["cpu"], stall["wall"], bench.args.stall_seconds, yes(stall["cpu"] / max(stall["wall"], 1) < 0.02)))
    backlog = bench.extra.get("backlog")
    if backlog and len(backlog) == 2 and backlog[0].get("wall"):
        a, b = backlog
        growth = (b["wall"] / b["delivered"]) / (a["wall"] / a["delivered"]) if a["delivered"] and b[
            "delivered"] else None
        add("| backlog: not quadratic | time per message %.2f ms at %d, %.2f ms at %d (× %s) | %s |" % (
            1000 * a["wall"] / max(a["delivered"], 1), a["count"], 1000 * b["wall"] / max(b["delivered"], 1),
            b["count"], fmt(growth), yes(growth and growth < 1.4)))
    uidl = micro_rows(bench.extra.get("micro", ""), "BM_UidlListing")
    if len(uidl) == 2:
        (n1, t1), (n2, t2) = uidl
        add("| 100,000 UIDL lines: well under 1 s, linear | %.0f ms for %d lines, %.0f ms for %d (per line × %.2f)"
            " | %s |" % (t1, n1, t2, n2, (t2 / n2) / (t1 / n1), yes(t2 < 500 and (t2 / n2) / (t1 / n1) < 3)))
        add("\nA step quadratic in the listing would make the time per line 10 × at 10 × the lines; the "
            "rise measured at 100,000 lines is that of hash sets and strings that no longer fit the caches.")
    add("")


def write_report(bench, out_path):
    v = versions()
    # The time the figures were taken; a report written again from saved figures keeps it.
    now = getattr(bench, "when", None) or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    doc = []
    add = doc.append
    add("# Performance\n")
    add("Produced by `make bench` (bench/run_bench.py, bench/report.py); do not edit by hand — the findings "
        "section comes from bench/findings.md.\n")
    built = getattr(bench.args, "built_from", "") or "the work tree at commit %s" % v["commit"]
    when = sorted(set(getattr(bench, "parts", {}).values()))
    add("- Run: %s%s; measured build: %s (RelWithDebInfo)%s" % (
        now, (" (figures of several runs merged, parts measured from %s to %s)" % (when[0], when[-1]))
        if getattr(bench, "merged", False) and len(when) > 1 else "",
        built, " (**quick mode: reduced sizes**)" if bench.args.quick else ""))
    add("- Machine: %s" % machine())
    add("- Parts can be measured again alone and put into the saved figures: `make bench BENCH_ARGS=\"--only "
        "delay,mailboxes --merge\"` (the parts: `bench/run_bench.py --help`).")
    add("- Peers: fetchmail %s, floor = bench/floor_client (pipelined RETR + DELE, each message streamed to SMTP "
        "as it arrives, the next message's MAIL, RCPT and DATA behind each end of data, BDAT where the receiver "
        "offers CHUNKING, nothing stored)" % v["fetchmail"])
    add("- Servers on loopback: Dovecot %s (POP3, maildir, PIPELINING in its CAPA, fresh mailboxes and indexes "
        "before every run), bench/smtp_sink.py on aiosmtpd %s (stores every message; offers PIPELINING and "
        "CHUNKING unless a row says otherwise)" % (v["dovecot"], v["aiosmtpd"]))
    add("- Each program runs as a whole process: `fervane --headless --home DIR deliver_once` (fresh home, "
        "messages deleted on the server, no backup, durable store on), `fetchmail -f RC --idfile F --nodetach -N` "
        "(one pass, UID file removed before each run, `nokeep`, `no rewrite`), the floor client. "
        "Wall time from start to exit; CPU = user + system (wait4); peak RSS = maximum resident set "
        "(/usr/bin/time %M). Byte check: every message that arrived compared with its original.")
    add("- `fervane, fsync off (diagnostic)`: the same program with fsync, fdatasync and syncfs made no-ops by "
        "LD_PRELOAD (bench/nosync.cpp), one run: the difference to the fervane row is time spent waiting for the "
        "disk. Not a configuration anyone should use.")
    add("- `floor, lock-step (diagnostic)`: the floor client speaking without pipelining, as a client must with "
        "servers that offer none: each POP3 and SMTP command waits for the reply to the one before, HELO. "
        "Against the floor row it shows what the round trips cost; against the fervane row, what fervane itself "
        "adds (storing, durability, logs).")
    add("")

    loopback = [n for n in bench.results if group(bench, n) == "loopback"]
    if loopback:
        add("## Scenarios on loopback\n")
    for name in loopback:
        count, size = bench.sizes[name]
        add("### %s (%d message%s, %.1f MB in all)\n" % (name, count, "s" if count != 1 else "", size / 1e6))
        add(scenario_table(bench, name))
        few = [p for p, runs in bench.results[name].items() if len(runs) < bench.args.runs and p not in ("nosync", "lockstep")]
        if few:
            add("\nFewer runs for %s: one run takes minutes (see the wall time); min and median are then of "
                "those runs." % ", ".join(few))
        add("")

    delay_section(bench, add)
    mailbox_section(bench, add)
    imap_section(bench, add)
    targets(bench, add)
    syscall_section(bench, add)

    backlog = bench.extra.get("backlog")
    if backlog:
        add("## Backlog: messages waiting in the store, sent in one phase\n")
        add("A mailbox whose server has nothing new, with N messages of 2 KB listed in its waiting list and "
            "stored in Mailbox/; one `deliver_once`, one run per size.\n")
        add("| waiting | wall (s) | CPU (s) | peak RSS (MB) | delivered | byte check | ms per message |")
        add("|---|---|---|---|---|---|---|")
        for r in backlog:
            add("| %d | %s | %s | %s | %d | %s | %.2f |" % (
                r["count"], fmt(r["wall"]), fmt(r["cpu"]), fmt(r["rss"], 1), r["delivered"],
                check_text([r], r["count"]), 1000 * r["wall"] / max(r["delivered"], 1)))
        add("")

    idle, stall = bench.extra.get("idle"), bench.extra.get("stall")
    if idle or stall:
        add("## Idle and stalled\n")
    if idle:
        add("- Idle: `fervane --headless --home DIR` (delivery interval 600 minutes, one mailbox) left running "
            "for %d s, then SIGTERM: **%.3f s** CPU (user + system)%s%s." % (
                idle["seconds"], idle["cpu"],
                (", peak RSS %.1f MB" % idle["rss_child"]) if idle.get("rss_child") else "",
                "" if idle["alive"] else " (it had ended by itself!)"))
    if stall:
        add("- Stalled server: a POP3 server that accepts the connection and never sends a byte; `deliver_once` "
            "with a POP3 time-out of %d s: ends after %.1f s (exit %d) having used **%.3f s** CPU." % (
                bench.args.stall_seconds, stall["wall"], stall["status"], stall["cpu"]))
    if idle or stall:
        add("")

    cg = bench.extra.get("callgrind")
    if cg:
        add("## Instruction count (callgrind)\n")
        add("`valgrind --tool=callgrind fervane --headless --home DIR deliver_once` on %d messages of 10 KB "
            "(same servers), delivered %d. Compare **total instructions** between commits: it does not depend "
            "on the machine's load.\n" % (cg.get("count", 0), cg.get("delivered", 0)))
        if cg.get("total"):
            add("- Total: **%s** instructions (%.1f M per message)\n" % (format(cg["total"], ","),
                                                                     cg["total"] / 1e6 / max(cg["count"], 1)))
        if cg.get("top_inclusive"):
            add("Our functions by inclusive cost (callgrind_annotate --inclusive=yes):\n")
            add("```")
            add("\n".join(cg["top_inclusive"]))
            add("```\n")
        if cg.get("top"):
            add("Top functions by self cost:\n")
            add("```")
            add("\n".join(cg["top"]))
            add("```\n")

    micro = bench.extra.get("micro")
    if micro:
        add("## Micro-benchmarks (Google Benchmark, bench/micro_bench.cpp)\n")
        add("Each at two sizes (x and 10x) so that a step that is not linear shows.\n")
        add("```")
        add(micro.strip())
        add("```\n")

    findings = os.path.join(HERE, "findings.md")
    if os.path.exists(findings):
        with open(findings) as f:
            add(f.read().strip())
        add("")

    if bench.notes:
        add("## Notes\n")
        for n in bench.notes:
            add("- " + n)
        add("")

    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    with open(out_path, "w") as f:
        f.write("\n".join(doc))
    print("wrote " + out_path)


def micro_rows(text, name):
    """(size, real time in ms) of each line of one benchmark."""
    rows = []
    for line in text.splitlines():
        m = re.match(r"%s/(\d+)(?:/\S+)?\s+([\d.]+) (ns|us|ms|s)\b" % name, line)
        if m:
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}[m.group(3)]
            rows.append((int(m.group(1)), float(m.group(2)) * scale))
    return rows
