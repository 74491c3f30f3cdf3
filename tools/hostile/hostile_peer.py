#!/usr/bin/env python3
"""Attacks on a running service as a hostile local peer, with the service's cost measured.

Speaks the socket transport's frames by hand (docs/transport.md) and reports, before the
attack, while it runs and after it ends: the service's threads, descriptors and resident
memory, and what a well-behaved client sees meanwhile (`securecamera-cli info`: how many of
its calls succeed, and their median time). Not a test: the figures go into the notes.

  hostile_peer.py --pid PID --socket PATH --cli CLI --instance NAME ATTACK [COUNT]

Attacks:
  hello N      N sessions that finish the handshake and then idle
  silent N     N connections that never speak, renewed every 4.5 s
  headers N    N connections that send a frame header announcing 1 MiB and nothing more
  channels N   one session that opens N channels
  stranger N   as uid 65534 (in a child process), N silent connections that hold on,
               renewed as the service closes them; needs root, and the socket reachable by
               that uid (measure.sh makes it so)
  bigcalls N   N sessions, each opening as many channels as the service serves (at most 32) and
               making one 1 MiB call on each, then
               idling; the figures after they close show what the service gave back
  lookups N    N sessions in processes of 8 (one user), each looking the service up once on a
               channel of its own (so each holds a reference and is never idle), then nothing
  onebyte N    as lookups, then one byte of a frame header on each control socket; says how
               many are still open after --hold seconds
  trickle N    as lookups, then a byte of a frame header every 9 s on each control socket
  chanstorm N  one session asking for new channels as fast as the service answers, for N
               seconds; with the service short of descriptors (-- --nofile) it refuses each:
               counts the service's log lines and its CPU time meanwhile (--log)
With --probe S the "during" figures come from `securecamera-cli info` run again and again for S
seconds (how many of them succeeded).
"""
import argparse
import array
import os
import socket
import struct
import subprocess
import sys
import time

HEADER = struct.Struct("<IIIIIIQ")
TRANSACTION, REPLY, HELLO, WELCOME, RELEASE, NEW_CHANNEL = 1, 2, 3, 4, 5, 6


def frame(type_, code=0, flags=0, data=b"", objects=0, fds=0, target=0):
    return HEADER.pack(type_, code, flags, len(data), objects, fds, target) + data


def recv_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out


def connect(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    return sock


def handshake(sock, limit=0, with_limit=False):
    """The welcome's status (and the channels the service serves), or None."""
    sock.sendall(frame(HELLO, 1, limit))
    welcome = recv_exact(sock, HEADER.size)
    if welcome is None:
        return (None, 0) if with_limit else None
    status, served = struct.unpack("<iI", welcome[4:12])
    return (status, served) if with_limit else status


def open_channel(control):
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    control.sendmsg([frame(NEW_CHANNEL, fds=1)],
                    [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", [theirs.fileno()]))])
    theirs.close()
    return ours


def lookup_sessions(path, count):
    """count sessions that said hello and looked the service up; each keeps its reply unread."""
    held = []
    for _ in range(count):
        try:
            s = connect(path)
            if handshake(s) != 0:
                s.close()
                continue
            c = open_channel(s)
            c.sendall(frame(TRANSACTION, 1, 0, target=0))
            c.settimeout(10)
            recv_exact(c, HEADER.size)
            held.extend([s, c])
        except OSError:
            pass
    return held


def in_processes(count, body):
    """Runs body(n) in count // 8 (+1) forked processes of n <= 8 sessions; returns their pids
    once each has set up (body returns what it holds and then keeps running)."""
    pids = []
    for start in range(0, count, 8):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            held = body(min(8, count - start))
            os.write(w, b"x")
            os.close(w)
            body_loop = getattr(body, "loop", None)
            while True:
                if body_loop:
                    body_loop(held)
                else:
                    time.sleep(3600)
        os.close(w)
        os.read(r, 1)
        os.close(r)
        pids.append(pid)
    return pids


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / tick, int(fields[12]) / tick


def probe_for(cli, instance, seconds):
    ok = runs = 0
    start = time.monotonic()
    first = None
    while time.monotonic() < start + seconds:
        r = subprocess.run([cli, "--instance", instance, "info"], capture_output=True, text=True)
        runs += 1
        ok += r.returncode == 0
        if r.returncode == 0 and first is None:
            first = time.monotonic() - start
    figures = {"client_ok": f"{ok}/{runs} over {seconds:g} s"}
    if first is not None:
        figures["first_ok_after_s"] = round(first, 1)
    return figures


def measure(pid):
    status = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    return {"threads": int(status["Threads"]), "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "rss_kb": int(status["VmRSS"].split()[0])}


def client_probe(cli, instance, runs=5):
    ok, times = 0, []
    for _ in range(runs):
        start = time.monotonic()
        r = subprocess.run([cli, "--instance", instance, "info"], capture_output=True, text=True)
        times.append(time.monotonic() - start)
        ok += r.returncode == 0
        last_err = r.stderr.strip().splitlines()[-1:] if r.returncode else []
    times.sort()
    return {"client_ok": f"{ok}/{runs}", "client_median_ms": round(1000 * times[len(times) // 2], 1),
            "client_error": last_err[0] if ok < runs and last_err else ""}


def report(label, args, probe=None):
    figures = measure(args.pid)
    if probe:
        figures.update(probe_for(args.cli, args.instance, probe))
    else:
        figures.update(client_probe(args.cli, args.instance))
    print(f"{label:>8}: " + ", ".join(f"{k} {v}" for k, v in figures.items() if v != ""))
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--socket", required=True)
    p.add_argument("--cli", required=True)
    p.add_argument("--instance", required=True)
    p.add_argument("--hold", type=float, default=6.0, help="seconds the attack holds before 'during'")
    p.add_argument("--probe", type=float, default=0.0, help="seconds of client runs for 'during'")
    p.add_argument("--log", help="the service's log file (chanstorm)")
    p.add_argument("attack")
    p.add_argument("count", type=int, nargs="?", default=64)
    args = p.parse_args()
    report("before", args)
    held = []
    if args.attack == "hello":
        for _ in range(args.count):
            try:
                s = connect(args.socket)
                status = handshake(s)
                held.append(s)
            except OSError:
                pass
        time.sleep(args.hold)
    elif args.attack == "silent":
        end = time.monotonic() + args.hold
        while True:
            for s in held:
                s.close()
            held = []
            for _ in range(args.count):
                try:
                    held.append(connect(args.socket))
                except OSError:
                    pass
            if time.monotonic() >= end:
                break
            time.sleep(min(4.5, max(0.0, end - time.monotonic())))
    elif args.attack == "headers":
        for _ in range(args.count):
            try:
                s = connect(args.socket)
                s.sendall(HEADER.pack(TRANSACTION, 1, 1, 1 << 20, 0, 0, 1))
                held.append(s)
            except OSError:
                pass
        time.sleep(min(args.hold, 3.0))
    elif args.attack == "stranger":
        ready_r, ready_w = os.pipe()
        child = os.fork()
        if child == 0:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            end = time.monotonic() + args.hold + 8.0
            mine = []
            while time.monotonic() < end:
                for _ in range(args.count - len(mine)):
                    try:
                        mine.append(connect(args.socket))  # silent: the handshake time
                    except OSError:
                        pass
                if ready_w is not None:
                    os.write(ready_w, b"x")
                    os.close(ready_w)
                    ready_w = None
                time.sleep(0.5)
                alive = []  # renew the ones the service closed
                for c in mine:
                    c.setblocking(False)
                    try:
                        while c.recv(4096):
                            pass
                        c.close()
                    except BlockingIOError:
                        alive.append(c)
                    except OSError:
                        c.close()
                mine = alive
            os._exit(0)
        os.close(ready_w)
        os.read(ready_r, 1)
        time.sleep(args.hold)
        report("during", args)
        os.kill(child, 9)
        os.waitpid(child, 0)
        time.sleep(2.0)
        report("after", args)
        return
    elif args.attack == "channels":
        s = connect(args.socket)
        handshake(s)
        held.append(s)
        for _ in range(args.count):
            try:
                held.append(open_channel(s))
            except OSError:
                break
        time.sleep(1.0)
    elif args.attack == "bigcalls":
        big = frame(TRANSACTION, 1, 0, bytes(1 << 20), target=0)
        for _ in range(args.count):
            try:
                s = connect(args.socket)
                status, served = handshake(s, with_limit=True)
                if status != 0:
                    s.close()
                    continue
                held.append(s)
                channels = [open_channel(s) for _ in range(min(32, served))]
                held.extend(channels)
                for c in channels:
                    c.sendall(big)
                for c in channels:
                    c.settimeout(10)
                    try:
                        recv_exact(c, HEADER.size)
                        c.recv(65536)
                    except OSError:
                        pass
            except OSError:
                pass
        time.sleep(1.0)
    elif args.attack in ("lookups", "onebyte", "trickle"):
        def body(n):
            mine = lookup_sessions(args.socket, n)
            if args.attack != "lookups":
                for s in mine[0::2]:
                    s.send(b"\x01")
            return mine

        def trickle_loop(mine):
            time.sleep(9)
            for s in mine[0::2]:
                try:
                    s.send(b"\x00")
                except OSError:
                    pass

        if args.attack == "trickle":
            body.loop = trickle_loop
        if args.attack == "onebyte":
            def count_open(mine):
                time.sleep(args.hold)
                still = 0
                for s in mine[0::2]:
                    s.setblocking(False)
                    try:
                        still += s.recv(1 << 16) != b""
                    except BlockingIOError:
                        still += 1
                    except OSError:
                        pass
                print(f"   still open after {args.hold:g} s: {still} of {len(mine) // 2}")
                sys.stdout.flush()
                time.sleep(3600)
            body.loop = count_open
        pids = in_processes(args.count, body)
        time.sleep(args.hold if args.attack != "onebyte" else args.hold + 1)
        report("during", args, args.probe)
        for pid in pids:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        time.sleep(2.0)
        report("after", args)
        return
    elif args.attack == "chanstorm":
        # First the service's descriptors are used up with channels (a session serves only so
        # many, so one fewer on each, then the next session), until it refuses one.
        refused = False
        while not refused:
            s = connect(args.socket)
            status, served = handshake(s, with_limit=True)
            if status != 0:
                print("   the service took no further session")
                break
            held.append(s)
            s.settimeout(0.3)
            for _ in range(max(served - 1, 0)):
                held.append(open_channel(s))
                try:
                    answer = recv_exact(s, HEADER.size)
                except socket.timeout:
                    continue
                refused = answer is not None and HEADER.unpack(answer)[0] == 11
                break
        lines_before = sum(1 for _ in open(args.log)) if args.log else 0
        user0, system0 = cpu_seconds(args.pid)
        asked = 0
        end = time.monotonic() + args.count
        s.settimeout(5)
        while time.monotonic() < end:
            try:
                c = open_channel(s)
                asked += 1
                answer = recv_exact(s, HEADER.size)  # the refusal
                c.close()
                if answer is None:
                    break
            except OSError:
                break
        user1, system1 = cpu_seconds(args.pid)
        lines = (sum(1 for _ in open(args.log)) if args.log else 0) - lines_before
        size = os.path.getsize(args.log) if args.log else 0
        print(f"   {asked} channels asked in {args.count} s; service log +{lines} lines "
              f"({size} bytes in all), service CPU user {user1 - user0:.2f} s, "
              f"system {system1 - system0:.2f} s")
        held.append(s)
    else:
        p.error("unknown attack " + args.attack)
    report("during", args)
    for s in held:
        s.close()
    time.sleep(2.0)
    report("after", args)


if __name__ == "__main__":
    main()
