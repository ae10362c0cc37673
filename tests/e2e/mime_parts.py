#!/usr/bin/env python3
"""Reads one message with Python's email package, as a mail program would.

    mime_parts.py FILE

Prints JSON: the top-level headers, whether the message is multipart, and its
leaf parts in order, each with its content type, file name, disposition and
payload (transfer encoding undone; an attached message as its bytes) in base64.
"""

import base64
import email
import json
import sys


def attached_message_bytes(raw, parent, part):
    """The bytes of an attached message (message/rfc822) as they stand in the
    source: between its part's header and the next boundary."""
    boundary = parent.get_boundary() if parent is not None else None
    name = part.get_filename()
    if boundary and name:
        for piece in raw.split(b"\r\n--" + boundary.encode()):
            head, _, body = piece.partition(b"\r\n\r\n")
            if ('filename="%s"' % name).encode() in head:
                return body
    return part.get_payload(0).as_bytes()


def leaves(message, parent=None):
    """The leaf parts in order; an attached message counts as one leaf."""
    if message.get_content_type() == "message/rfc822":
        yield message, parent
    elif message.is_multipart():
        for sub in message.get_payload():
            yield from leaves(sub, message)
    else:
        yield message, parent


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw)
    headers = {}
    for name, value in message.items():
        headers.setdefault(name.lower(), str(value))
    parts = []
    for part, parent in leaves(message):
        if part.get_content_type() == "message/rfc822":
            payload = attached_message_bytes(raw, parent, part)
        else:
            payload = part.get_payload(decode=True) or b""
        parts.append({
            "content_type": part.get_content_type(),
            "filename": part.get_filename() or "",
            "disposition": part.get_content_disposition() or "",
            "payload": base64.b64encode(payload).decode("ascii"),
        })
    json.dump({"headers": headers, "multipart": message.is_multipart(), "parts": parts}, sys.stdout)


if __name__ == "__main__":
    main()
