#!/usr/bin/env python3
"""Reads one message with Python's email package, as a mail program would.

    mime_parts.py FILE

Prints JSON: the top-level headers, whether the message is multipart, and its
leaf parts in order, each with its content type, file name, disposition and
payload (transfer encoding undone) in base64.
"""

import base64
import email
import json
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f)
    headers = {}
    for name, value in message.items():
        headers.setdefault(name.lower(), str(value))
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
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
