#!/usr/bin/python3
"""Checks of the benchmark's own servers, run before a benchmark: the
receiver's BDAT and the delay proxy. (The floor client's forwarding is
checked by every benchmark run: each message that arrives is compared with
its original.)

    python3 bench/selftest.py   (make bench runs it first)
"""

import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True

from servers import DelayProxy, Sink  # noqa: E402

TIMEOUT = 10  # seconds any wait on a socket may last


class Client:
    """A line-reading client socket with bounded waits."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode()

    def reply(self):
        """The lines of one SMTP reply."""
        lines = [self.line()]
        while lines[-1][3:4] == "-":
            lines.append(self.line())
        return lines

    def close(self):
        self.sock.close()


class SinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="bench-selftest-")
        cls.chunking = Sink(cls.base, "chunking", ["pipelining", "chunking"])
        cls.plain = Sink(cls.base, "plain", [])

    @classmethod
    def tearDownClass(cls):
        cls.chunking.stop()
        cls.plain.stop()
        shutil.rmtree(cls.base, ignore_errors=True)

    def session(self, sink):
        sink.clear()
        c = Client(sink.port)
        self.assertTrue(c.reply()[0].startswith("220"))
        c.send(b"EHLO test\r\n")
        return c, [line[4:] for line in c.reply()]

    def stored(self, sink):
        out = []
        for path in sink.received():
            with open(path, "rb") as f:
                out.append(f.read())
        return out

    def test_extensions_offered_as_asked(self):
        c, ehlo = self.session(self.chunking)
        self.assertIn("PIPELINING", ehlo)
        self.assertIn("CHUNKING", ehlo)
        c.close()
        c, ehlo = self.session(self.plain)
        self.assertNotIn("PIPELINING", ehlo)
        self.assertNotIn("CHUNKING", ehlo)
        c.send(b"BDAT 0 LAST\r\n")
        self.assertTrue(c.reply()[0].startswith("500"))
        c.close()

    def test_bdat_stores_the_chunks_byte_for_byte(self):
        # Chunks are raw: a "." line, a bare LF and a chunk ending inside a
        # line go through as they are, with no unstuffing.
        body = b"Subject: t\r\n\r\n.\r\n..x\r\nbare\nend"
        c, _ = self.session(self.chunking)
        c.send(b"MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nBDAT 17\r\n" + body[:17] +
               b"BDAT %d LAST\r\n" % (len(body) - 17) + body[17:] +
               b"MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nBDAT 0 LAST\r\n")
        codes = [c.reply()[0][:3] for _ in range(7)]
        self.assertEqual(codes, ["250"] * 7)
        self.assertEqual(self.stored(self.chunking), [body, b""])
        c.close()

    def test_data_ends_at_the_line_dot_and_is_unstuffed(self):
        # (pieces sent one after the other, stored message); the next command
        # follows each end at once, as a pipelining client sends it.
        long = b"x" * 300000
        cases = [
            ([b".\r\n"], b""),
            ([b"\r\n.\r\n"], b"\r\n"),
            ([b"end.\r\n.\r\n"], b"end.\r\n"),
            ([b"..x\r\n...\r\na\n.\r\n.\r\n"], b".x\r\n..\r\na\n.\r\n"),
            ([b"abc\r\n.\r", b"\n"], b"abc\r\n"),
            ([b"abc\r", b"\n.", b"\r\n"], b"abc\r\n"),
            ([long + b"\r\n.", b"\r\n"], long + b"\r\n"),
        ]
        for sink in (self.plain, self.chunking):
            c, _ = self.session(sink)
            for pieces, _ in cases:
                c.send(b"MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\n")
                self.assertEqual([c.reply()[0][:3] for _ in range(3)], ["250", "250", "354"])
                for piece in pieces:
                    c.send(piece)
                    time.sleep(0.02)
                self.assertEqual(c.reply()[0][:3], "250", pieces)
            self.assertEqual(self.stored(sink), [stored for _, stored in cases])
            c.close()

    def test_refused_chunks_are_read_whole(self):
        # Each refused chunk's bytes are taken off the stream (here they
        # would read as a QUIT), and a failed chunk fails the rest of its
        # transaction.
        trap = b"QUIT\r\n"
        cases = [
            (b"BDAT 6\r\n" + trap, ["503"]),                        # no transaction
            (b"MAIL FROM:<a@b>\r\n", ["250"]),
            (b"BDAT 6\r\n" + trap, ["503"]),                        # no recipient
            (b"RCPT TO:<c@d>\r\n", ["250"]),
            (b"BDAT 6 LAST\r\n" + trap, ["503"]),                   # the transaction had failed
            (b"MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nBDAT 2\r\nok", ["250", "250", "250"]),
            (b"DATA\r\n", ["503"]),                                 # no DATA within BDAT
            (b"BDAT 0 LAST\r\n", ["250"]),
            (b"BDAT x\r\n", ["501"]),                               # size unknown: the session ends
        ]
        c, _ = self.session(self.chunking)
        for data, codes in cases:
            c.send(data)
            self.assertEqual([c.reply()[0][:3] for _ in codes], codes, data)
        self.assertEqual(self.stored(self.chunking), [b"ok"])
        with self.assertRaises(EOFError):
            c.line()
        c.close()


class EchoServer:
    """Answers each received block with "+" and its length; after the
    client's half-close it sends "bye" and closes."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(TIMEOUT)
        self.port = self.listener.getsockname()[1]
        self.received = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.listener.accept()
        conn.settimeout(TIMEOUT)
        conn.sendall(b"hello\r\n")
        while True:
            data = conn.recv(1 << 16)
            if not data:
                break
            self.received.append(data)
            if data.endswith(b"\r\n") and len(b"".join(self.received)) < 1000:
                conn.sendall(b"+%d\r\n" % len(data))
        conn.sendall(b"bye\r\n")
        conn.close()
        self.listener.close()


class ProxyTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="bench-selftest-")
        self.addCleanup(shutil.rmtree, self.base, True)

    def through(self, rtt_ms):
        server = EchoServer()
        proxy = DelayProxy(self.base, rtt_ms, server.port, server.port)
        self.addCleanup(proxy.stop)
        return server, proxy, Client(proxy.ports["pop3"])

    def test_delay_order_and_turns(self):
        rtt = 0.1
        server, proxy, c = self.through(rtt * 1000)
        started = time.monotonic()
        self.assertEqual(c.line(), "hello")
        # The connect's handshake and the greeting's way back: two round trips.
        self.assertGreaterEqual(time.monotonic() - started, 1.95 * rtt)
        for n in range(3):
            t = time.monotonic()
            c.send(b"cmd %d\r\n" % n)
            self.assertEqual(c.line(), "+7")
            self.assertGreaterEqual(time.monotonic() - t, 0.95 * rtt)
        # Half-close: the server still gets to answer.
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(c.line(), "bye")
        c.close()
        records = proxy.take(0.5)
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["name"], "pop3")
        self.assertEqual((records[0]["turns"], records[0]["up"], records[0]["down"]), (3, 21, 7 + 12 + 5))
        self.assertEqual(records[0]["waits"], 3)

    def test_large_transfer_passes_whole(self):
        # Far more than a direction may hold: reading pauses and resumes.
        server, proxy, c = self.through(0)
        self.assertEqual(c.line(), "hello")
        data = os.urandom(6 << 20)
        c.send(data)
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(c.line(), "bye")
        c.close()
        server.thread.join(TIMEOUT)
        self.assertEqual(b"".join(server.received), data)
        self.assertEqual(proxy.take(0.5)[0]["up"], len(data))


if __name__ == "__main__":
    unittest.main()
