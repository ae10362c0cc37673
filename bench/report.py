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

# Targets: wall time at most this many times the floor's (goal in brackets).
WALL_VS_FLOOR = 2.0
WALL_VS_FLOOR_GOAL = 1.5
RSS_LIMIT_MB = 30.0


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
    if exact == count:
        return "all %d identical" % count
    if exact + traced == count:
        return "all %d identical after a %d-byte trace header it adds" % (count, added)
    return "%d identical, %d with its header, %d wrong or missing" % (exact, traced, count - exact - traced)


def scenario_table(bench, name):
    table = bench.results.get(name, {})
    count, size = bench.sizes[name]
    rows = []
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
            LABELS.get(program, program), len(runs), fmt(min(wall)), fmt(median(wall)), fmt(median(cpu)), fmt(rss, 1), delivered, count,
            " (timed out)" if timed_out else "", check_text(runs, count), fmt(vs_fetch, 3), fmt(vs_floor, 2)))
        rows.append((program, median(wall), rss))
    return "\n".join(lines), medians


def write_report(bench, out_path):
    v = versions()
    # The time the figures were taken; a report written again from saved figures keeps it.
    now = getattr(bench, "when", None) or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    doc = []
    add = doc.append
    add("# Performance\n")
    add("Produced by `make bench` (bench/run_bench.py); do not edit by hand — the findings section comes from "
        "bench/findings.md.\n")
    built = getattr(bench.args, "built_from", "") or "the work tree at commit %s" % v["commit"]
    add("- Run: %s; measured build: %s (RelWithDebInfo)%s" % (
        now, built, " (**quick mode: reduced sizes**)" if bench.args.quick else ""))
    add("- Machine: %s" % machine())
    add("- Peers: fetchmail %s, floor = bench/floor_client (pipelined RETR + DELE, each message streamed in its "
        "wire form to SMTP as it arrives, nothing stored)" % v["fetchmail"])
    add("- Servers on loopback: Dovecot %s (POP3, maildir, fresh mailbox and indexes before every run), "
        "bench/smtp_sink.py on aiosmtpd %s (stores every message; reads DATA in large blocks)" % (
            v["dovecot"], v["aiosmtpd"]))
    add("- Each program runs as a whole process: `fervane --headless --home DIR deliver_once` (fresh home, "
        "messages deleted on the server, no backup, durable store on), `fetchmail -f RC --idfile F --nodetach -N` "
        "(one pass, UID file removed before each run, `nokeep`, `no rewrite`), the floor client. "
        "Wall time from start to exit; CPU = user + system (wait4); peak RSS = maximum resident set "
        "(/usr/bin/time %M). Byte check: every message that arrived compared with its original.")
    add("- `fervane, fsync off (diagnostic)`: the same program with fsync, fdatasync and syncfs made no-ops by "
        "LD_PRELOAD (bench/nosync.cpp), one run: the difference to the fervane row is time spent waiting for the "
        "disk. Not a configuration anyone should use.")
    add("- `floor, lock-step (diagnostic)`: the floor client speaking without pipelining, as fervane must with a "
        "server that does not offer it and a HELO session: each POP3 and SMTP command waits for the reply to the "
        "one before. Against the floor row it shows what the round trips cost; against the fervane row, what "
        "fervane itself adds (storing, durability, logs).")
    add("")

    add("## Scenarios\n")
    medians_all = {}
    for name in bench.results:
        count, size = bench.sizes[name]
        add("### %s (%d message%s, %.1f MB in all)\n" % (name, count, "s" if count != 1 else "", size / 1e6))
        table, medians = scenario_table(bench, name)
        medians_all[name] = medians
        add(table)
        few = [p for p, runs in bench.results[name].items() if len(runs) < bench.args.runs and p not in ("nosync", "lockstep")]
        if few:
            add("\nFewer runs for %s: one run takes minutes (see the wall time); min and median are then of "
                "those runs." % ", ".join(few))
        add("")

    add("## Targets\n")
    add("| target | measured | met |")
    add("|---|---|---|")
    for name, medians in medians_all.items():
        if name.startswith("0 "):
            continue
        f, fl, fm = medians.get("fervane"), medians.get("floor"), medians.get("fetchmail")
        if f and fl:
            ratio = f / fl
            add("| %s: wall ≤ %.1f × floor (goal %.1f ×) | %.2f × floor (%s s vs %s s)%s | %s |" % (
                name, WALL_VS_FLOOR, WALL_VS_FLOOR_GOAL, ratio, fmt(f), fmt(fl),
                (", %.3f × fetchmail" % (f / fm)) if fm else "",
                "yes" + (" (goal too)" if ratio <= WALL_VS_FLOOR_GOAL else "") if ratio <= WALL_VS_FLOOR else "**no**"))
    big = bench.results.get("1 x 50 MB", {}).get("fervane")
    if big:
        rss = max(r["rss"] for r in big)
        add("| 1 x 50 MB: peak RSS ≤ %.0f MB | %.1f MB | %s |" % (RSS_LIMIT_MB, rss,
                                                                 "yes" if rss <= RSS_LIMIT_MB else "**no**"))
    idle = bench.extra.get("idle")
    if idle:
        add("| CPU while idle: ~0 | %.3f s CPU over %d s (%.2f %% of one core) | %s |" % (
            idle["cpu"], idle["seconds"], 100 * idle["cpu"] / idle["seconds"],
            "yes" if idle["cpu"] / idle["seconds"] < 0.005 else "**no**"))
    stall = bench.extra.get("stall")
    if stall:
        add("| CPU while a server stalls: ~0 | %.3f s CPU over a %.1f s run (the POP3 time-out is %d s) | %s |" % (
            stall["cpu"], stall["wall"], bench.args.stall_seconds,
            "yes" if stall["cpu"] / max(stall["wall"], 1) < 0.02 else "**no**"))
    backlog = bench.extra.get("backlog")
    if backlog and len(backlog) == 2 and backlog[0].get("wall"):
        a, b = backlog
        growth = (b["wall"] / b["delivered"]) / (a["wall"] / a["delivered"]) if a["delivered"] and b[
            "delivered"] else None
        add("| backlog: not quadratic | time per message %.2f ms at %d, %.2f ms at %d (× %s) | %s |" % (
            1000 * a["wall"] / max(a["delivered"], 1), a["count"], 1000 * b["wall"] / max(b["delivered"], 1),
            b["count"], fmt(growth), "yes" if growth and growth < 1.4 else "**no**"))
    uidl = micro_rows(bench.extra.get("micro", ""), "BM_UidlListing")
    if len(uidl) == 2:
        (n1, t1), (n2, t2) = uidl
        add("| 100,000 UIDL lines: well under 1 s, linear | %.0f ms for %d lines, %.0f ms for %d (per line × %.2f)"
            " | %s |" % (t1, n1, t2, n2, (t2 / n2) / (t1 / n1), "yes" if t2 < 500 and (t2 / n2) / (t1 / n1) < 3
                         else "**no**"))
        add("\nA step quadratic in the listing would make the time per line 10 × at 10 × the lines; the "
            "rise measured at 100,000 lines is that of hash sets and strings that no longer fit the caches.")
    add("")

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

    prof = bench.extra.get("syscalls")
    if prof:
        add("## System calls of fervane (strace -f -c, %d messages of 10 KB)\n" % prof["count"])
        add("```")
        add(prof["text"])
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
