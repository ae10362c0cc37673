#!/usr/bin/python3
"""The benchmark's SMTP receiver: stores every accepted message.

Each message goes, exactly as received in DATA (after the SMTP dot-unstuffing),
into FOLDER as NNNNNN.eml (written under a temporary name, then renamed), and
its envelope into NNNNNN.env ("MAIL FROM" address, then one recipient per
line). aiosmtpd reads DATA in large blocks, so the receiver is not the
bottleneck. It listens on 127.0.0.1, port 0, prints its port on the first line
of standard output and runs until it is terminated. Numbers go on counting
across runs (the driver empties the folder between them); nothing here looks
at the folder, so storing a message costs the same however many are there.

    smtp_sink.py FOLDER
"""

import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


class StoringHandler:
    def __init__(self, folder):
        self.folder = folder
        self.number = 0

    async def handle_DATA(self, server, session, envelope):
        self.number += 1
        base = os.path.join(self.folder, "%06d" % self.number)
        write_file(base + ".env", ("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)) + "\n").encode())
        write_file(base + ".eml", envelope.original_content)
        return "250 OK stored as %06d" % self.number


def write_file(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.rename(temporary, path)


async def serve(folder):
    handler = StoringHandler(folder)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, decode_data=False, hostname="sink.bench", data_size_limit=None,
                     enable_SMTPUTF8=True),
        "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        sys.exit("usage: smtp_sink.py FOLDER")
    asyncio.run(serve(sys.argv[1]))


if __name__ == "__main__":
    main()
