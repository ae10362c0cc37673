#!/usr/bin/python3
"""The benchmark's SMTP receiver: stores every accepted message.

Each message goes, exactly as received (in DATA after the SMTP dot-unstuffing,
in BDAT as the chunks' bytes), into FOLDER as NNNNNN.eml (written under a
temporary name, then renamed), and its envelope into NNNNNN.env ("MAIL FROM"
address, then one recipient per line). It listens on 127.0.0.1, port 0,
prints its port on the first line of standard output and runs until it is
terminated. Numbers go on counting across runs (the driver empties the folder
between them); nothing here looks at the folder, so storing a message costs
the same however many are there.

    smtp_sink.py FOLDER [--pipelining] [--chunking]

--pipelining offers PIPELINING in the EHLO reply (commands that arrive
together are answered in order either way); --chunking offers CHUNKING and
accepts BDAT. Without either the EHLO reply is aiosmtpd's own. DATA is read
in large blocks either way, so the receiver is not the bottleneck.
"""

import argparse
import asyncio
import os
import re

from aiosmtpd.smtp import SMTP, syntax

BDAT_ARGUMENT = re.compile(r"^(\d{1,15})(?: +(LAST))?$", re.IGNORECASE)


class StoringHandler:
    def __init__(self, folder, extensions):
        self.folder = folder
        self.extensions = extensions
        self.number = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        # The last line ("250 HELP") stays last.
        return responses[:-1] + ["250-" + e for e in self.extensions] + responses[-1:]

    async def handle_DATA(self, server, session, envelope):
        self.number += 1
        base = os.path.join(self.folder, "%06d" % self.number)
        write_file(base + ".env", ("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)) + "\n").encode())
        write_file(base + ".eml", envelope.original_content)
        return "250 OK stored as %06d" % self.number


class BlockSMTP(SMTP):
    """aiosmtpd reading DATA in blocks rather than line by line, so that
    the receiver costs little per message. Lines of any length are taken."""

    line_length_limit = 1 << 18  # also the read buffer's size

    async def smtp_DATA(self, arg):
        if await self.check_helo_needed():
            return
        if not self.envelope.rcpt_tos:
            await self.push("503 Error: need RCPT command")
            return
        if arg:
            await self.push("501 Syntax: DATA")
            return
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        data = await self.read_data()
        if data is None:
            self.transport.close()
            return
        # Dot-unstuffing: the first character of every line that begins with ".".
        data = data.replace(b"\r\n.", b"\r\n")
        if data.startswith(b"."):
            data = data[1:]
        self.envelope.content = self.envelope.original_content = data
        status = await self._call_handler_hook("DATA")
        self._set_post_data_state()
        await self.push(status)

    async def read_data(self):
        """The data up to the line "." (which it consumes), with the CR LF
        before it, or None if the connection ends first. Reading stops at
        every ".\r\n": the end is the first one that completes a line "."
        (at the very start, or after a CR LF), wherever the reads fell."""
        data = bytearray()
        while True:
            try:
                data += await self._reader.readuntil(b".\r\n")
            except asyncio.LimitOverrunError as e:
                data += await self._reader.read(e.consumed)
                continue
            except asyncio.IncompleteReadError:
                return None
            if data == b".\r\n":
                return b""
            if data.endswith(b"\r\n.\r\n"):
                return bytes(data[:-3])


class ChunkingSMTP(BlockSMTP):
    """BDAT as well: each chunk is read whole, whatever the state, so that a
    refused chunk does not leave its bytes to be taken for commands."""

    def _set_post_data_state(self):
        super()._set_post_data_state()
        self.chunks = None      # bytes of the BDAT transaction so far, None outside one
        self.chunks_failed = False

    @syntax("BDAT size [LAST]")
    async def smtp_BDAT(self, arg):
        m = BDAT_ARGUMENT.match(arg or "")
        if not m:
            # The size is unknown, so the rest of the stream cannot be read.
            await self.push("501 5.5.4 Syntax: BDAT size [LAST]")
            self.transport.close()
            return
        size, last = int(m.group(1)), m.group(2) is not None
        try:
            chunk = await self._reader.readexactly(size)
        except asyncio.IncompleteReadError:
            self.transport.close()
            return
        if not self.session.host_name:
            await self.push("503 5.5.1 Error: send HELO first")
            return
        if not self.envelope.rcpt_tos or self.chunks_failed:
            # A failed chunk fails the rest of its transaction, if there is one.
            self.chunks_failed = not last and self.envelope.mail_from is not None
            if last:
                self._set_post_data_state()
            await self.push("503 5.5.1 Error: need RCPT command")
            return
        if self.chunks is None:
            self.chunks = bytearray()
        self.chunks += chunk
        if not last:
            await self.push("250 2.0.0 %d octets received" % size)
            return
        self.envelope.content = self.envelope.original_content = bytes(self.chunks)
        status = await self._call_handler_hook("DATA")
        self._set_post_data_state()
        await self.push(status)

    async def smtp_DATA(self, arg):
        if getattr(self, "chunks", None) is not None or getattr(self, "chunks_failed", False):
            await self.push("503 5.5.1 Error: DATA within a BDAT transaction")
            return
        await super().smtp_DATA(arg)


def write_file(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.rename(temporary, path)


async def serve(folder, pipelining, chunking):
    extensions = (["PIPELINING"] if pipelining else []) + (["CHUNKING"] if chunking else [])
    handler = StoringHandler(folder, extensions)
    kind = ChunkingSMTP if chunking else BlockSMTP
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: kind(handler, decode_data=False, hostname="sink.bench", data_size_limit=None,
                     enable_SMTPUTF8=True),
        "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--pipelining", action="store_true")
    parser.add_argument("--chunking", action="store_true")
    args = parser.parse_args()
    if not os.path.isdir(args.folder):
        parser.error("no such folder: " + args.folder)
    asyncio.run(serve(args.folder, args.pipelining, args.chunking))


if __name__ == "__main__":
    main()
