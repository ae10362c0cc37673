#!/usr/bin/python3
"""A loopback link with a fixed delay, for the benchmark's distant servers.

    delay_proxy.py --rtt-ms RTT --stats FILE NAME=PORT [NAME=PORT ...]

For each NAME=PORT it listens on a free 127.0.0.1 port and forwards every
connection to 127.0.0.1:PORT, holding the bytes of each direction for half
the round trip before passing them on, in order; there is no bandwidth limit.
A new connection reaches the server one and a half round trips after the
client's connect (the TCP handshake it would have had), so a greeting arrives
two round trips after it, as over a real link. Each direction holds at most
LIMIT bytes: past that the proxy stops reading from the sender until half of
it has been passed on. Half-closes are passed on, delayed like the data.

It prints one line of JSON, {"NAME": listening port, ...}, and runs until it
is terminated. When a connection has ended both ways it appends one line of
JSON to FILE:

  name       the NAME of the listener
  turns      how often the client sent after the server's bytes had reached
             it since its last send (every command that answers a reply)
  waits      those turns that came after the client had sent nothing for at
             least one round trip: the ones that cost it a round trip
  up, down   bytes client to server, server to client
  seconds    from accept to the client's end
"""

import argparse
import asyncio
import collections
import json
import sys

LIMIT = 1 << 20  # bytes held per direction


class Pipe:
    """One direction: bytes from `src` held for `delay` seconds, then written to `dst`."""

    def __init__(self, link, delay):
        self.link = link
        self.delay = delay
        self.queue = collections.deque()  # (due time, bytes, or None for the end)
        self.held = 0
        self.timer = None
        self.src = None
        self.dst = None
        self.dst_blocked = False
        self.src_paused = False
        self.ended = False     # the sender's end was seen
        self.delivered_end = False

    def push(self, data):
        loop = self.link.loop
        self.queue.append((loop.time() + self.delay, data))
        if data is None:
            self.ended = True
        else:
            self.held += len(data)
            if self.held > LIMIT and not self.src_paused and self.src is not None:
                self.src_paused = True
                self.src.pause_reading()
        self.kick()

    def kick(self):
        if self.timer is not None or not self.queue or self.dst is None or self.dst_blocked:
            return
        due = self.queue[0][0]
        if due <= self.link.loop.time():
            self.flush()
        else:
            self.timer = self.link.loop.call_at(due, self.fire)

    def fire(self):
        self.timer = None
        self.flush()

    def flush(self):
        now = self.link.loop.time()
        while self.queue and self.queue[0][0] <= now and not self.dst_blocked:
            _, data = self.queue.popleft()
            self.held -= len(data or b"")
            if data is None:
                self.delivered_end = True
                if not self.dst.is_closing() and self.dst.can_write_eof():
                    self.dst.write_eof()
                self.link.check_done()
                return
            if self.dst.is_closing():
                continue  # the receiver is gone: nothing to pass on to
            self.dst.write(data)
            self.link.delivered(self, len(data))
        if self.src_paused and self.held < LIMIT // 2:
            self.src_paused = False
            self.src.resume_reading()
        self.kick()

    def set_blocked(self, blocked):
        self.dst_blocked = blocked
        if not blocked:
            self.kick()

    def close(self):
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None
        self.queue.clear()


class End(asyncio.Protocol):
    """One socket of a link; `outgoing` is the pipe it feeds, `incoming` the one that writes to it."""

    def __init__(self, link, outgoing, incoming):
        self.link, self.outgoing, self.incoming = link, outgoing, incoming

    def connection_made(self, transport):
        self.transport = transport
        self.outgoing.src = transport
        self.incoming.dst = transport
        self.incoming.kick()

    def data_received(self, data):
        self.link.received(self, data)
        self.outgoing.push(data)

    def eof_received(self):
        if not self.outgoing.ended:
            self.outgoing.push(None)
        self.link.side_ended(self)
        return True  # keep the other direction open

    def connection_lost(self, exc):
        if not self.outgoing.ended:
            self.outgoing.push(None)
        self.link.side_ended(self)
        self.link.lost(self)

    def pause_writing(self):
        self.incoming.set_blocked(True)

    def resume_writing(self):
        self.incoming.set_blocked(False)


class Link:
    """One client connection and its connection to the server."""

    def __init__(self, proxy, name, upstream_port):
        self.proxy, self.name, self.port = proxy, name, upstream_port
        self.loop = proxy.loop
        self.rtt = proxy.rtt
        self.up = Pipe(self, self.rtt / 2)
        self.down = Pipe(self, self.rtt / 2)
        self.client = End(self, self.up, self.down)
        self.server = None
        self.started = self.loop.time()
        self.turns = self.waits = 0
        self.bytes_up = self.bytes_down = 0
        self.server_spoke = False
        self.last_send = self.started
        self.client_ended = None
        self.closed = False
        self.loop.call_later(1.5 * self.rtt, lambda: self.loop.create_task(self.connect()))

    async def connect(self):
        if self.closed:
            return
        self.server = End(self, self.down, self.up)
        try:
            await self.loop.create_connection(lambda: self.server, "127.0.0.1", self.port)
        except OSError:
            self.close()

    def received(self, end, data):
        now = self.loop.time()
        if end is self.client:
            self.bytes_up += len(data)
            if self.server_spoke:
                self.turns += 1
                if self.rtt > 0 and now - self.last_send >= 0.95 * self.rtt:  # timers may fire a hair early
                    self.waits += 1
            self.server_spoke = False
            self.last_send = now
        else:
            self.bytes_down += len(data)

    def delivered(self, pipe, size):
        if pipe is self.down:
            self.server_spoke = True

    def side_ended(self, end):
        if end is self.client and self.client_ended is None:
            self.client_ended = self.loop.time()

    def check_done(self):
        if self.up.delivered_end and self.down.delivered_end:
            self.close()

    def lost(self, end):
        # A socket gone: what the other side still has to receive goes on; the
        # link closes once both directions have passed on their end.
        if end is self.server and self.server is not None and not self.down.ended:
            self.down.push(None)
        self.check_done()

    def close(self):
        if self.closed:
            return
        self.closed = True
        self.proxy.record({"name": self.name, "turns": self.turns, "waits": self.waits, "up": self.bytes_up,
                           "down": self.bytes_down,
                           "seconds": round((self.client_ended or self.loop.time()) - self.started, 4)})
        for pipe in (self.up, self.down):
            pipe.close()
        for end in (self.client, self.server):
            if end is not None and getattr(end, "transport", None) is not None:
                end.transport.close()


class Proxy:
    def __init__(self, loop, rtt, stats_path):
        self.loop = loop
        self.rtt = rtt
        self.stats = open(stats_path, "a", buffering=1)

    def record(self, entry):
        self.stats.write(json.dumps(entry) + "\n")

    async def listen(self, name, upstream_port):
        server = await self.loop.create_server(lambda: Link(self, name, upstream_port).client, "127.0.0.1", 0)
        return server, server.sockets[0].getsockname()[1]


async def serve(rtt, stats_path, targets):
    proxy = Proxy(asyncio.get_running_loop(), rtt, stats_path)
    ports = {}
    servers = []
    for name, port in targets:
        server, ports[name] = await proxy.listen(name, port)
        servers.append(server)
    print(json.dumps(ports), flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtt-ms", type=float, required=True, help="round trip added by the link")
    parser.add_argument("--stats", required=True, help="file to append one JSON line per connection to")
    parser.add_argument("targets", nargs="+", metavar="NAME=PORT")
    args = parser.parse_args()
    targets = []
    for t in args.targets:
        name, _, port = t.partition("=")
        if not name or not port.isdigit():
            parser.error("not NAME=PORT: " + t)
        targets.append((name, int(port)))
    try:
        asyncio.run(serve(args.rtt_ms / 1000.0, args.stats, targets))
    except KeyboardInterrupt:
        sys.exit(0)


if __name__ == "__main__":
    main()
