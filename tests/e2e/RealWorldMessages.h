/*
 * Builds whole mail messages as byte strings, each in a Sample with a name for failure reports and
 * the sender address the test expects in the SMTP envelope. RealWorldSamples holds the messages
 * that get through both inline and as an attachment; the other two functions stand apart because
 * their messages are refused, the large one in both forms and the overlong one only inline.
 * RealWorld_test.cpp sorts them into deliverable and refused lists on that basis and compares
 * received mail with each sample after CrLf has changed its line ends. The functions share no
 * state.
 */
#pragma once

// The real-world-like corpus of the end-to-end tests: the kinds of mail real
// mailboxes hold (received by Bcc, list mail, undisclosed recipients, only a
// Cc:, no From:, no Date:, raw 8-bit text, lines of 998 octets, encoded
// subjects and names, multipart with an attachment), a large picture and a
// line over 998 octets. LF line ends, as in Messages.h.

#include "tests/e2e/Messages.h"

#include <vector>

namespace fervane::e2e {

// Names and bytes must both be unique: the test takes the first sample whose bytes match and fails
// when a name turns up twice. A message added here must also stay under the 200 * 1024 limit of
// the SMTP server and keep its lines to 998 octets.
inline std::vector<Sample> RealWorldSamples()
{
    QByteArray references = "References:";
    // Each id ends its line and the next one starts with a space, which folds it into the same
    // field. No line is longer than 41 octets, yet the unfolded field has 1241. The last line end
    // closes the field, so only the blank line has to follow.
    for (int i = 0; i < 40; ++i)
        references += " <thread-" + QByteArray::number(i) + "@lists.example.test>\n";
    // The address is that of From:, not of Sender: or Return-Path:, as the list mail shows; it is
    // empty without a From: line, and the test then expects <>. The 8-bit sample uses octal
    // escapes because they stop after three digits, where a hex escape would take in the e after
    // \337. In the 998 sample, "X-Long: " is 8 octets plus 990, and the last line is a dot plus
    // 997: a leading dot that SMTP DATA doubles and the receiver has to undo.
    return {
        {"received by Bcc (no To:, no Cc:)", "hana@example.test",
         "From: Hana <hana@example.test>\n"
         "Subject: You were in Bcc\n"
         "Date: Wed, 23 Dec 2026 09:00:00 +0000\n"
         "Message-ID: <bcc-1@example.test>\n"
         "\n"
         "Only the envelope named you.\n"},
        {"undisclosed recipients", "ivan@example.test",
         "From: ivan@example.test\n"
         "To: undisclosed-recipients:;\n"
         "Subject: Newsletter\n"
         "Date: Wed, 23 Dec 2026 09:01:00 +0000\n"
         "Message-ID: <undisclosed-1@example.test>\n"
         "\n"
         "Hello all.\n"},
        {"list mail", "jana@example.test",
         "Return-Path: <list-bounces@lists.example.test>\n"
         "From: Jana <jana@example.test>\n"
         "Sender: list-bounces@lists.example.test\n"
         "To: devel@lists.example.test\n"
         "Reply-To: devel@lists.example.test\n"
         "Subject: [devel] Re: the build on\n"
         " two cores\n"
         "List-Id: Developers <devel.lists.example.test>\n"
         "List-Post: <mailto:devel@lists.example.test>\n"
         "List-Unsubscribe: <mailto:devel-leave@lists.example.test>\n"
         "Precedence: list\n"
         "Date: Wed, 23 Dec 2026 09:02:00 +0000\n"
         "Message-ID: <list-1@example.test>\n" +
             references +
             "\n"
             "> quoted\n"
             "Answer.\n"
             "-- \n"
             "devel mailing list\n"},
        {"only a Cc:", "karl@example.test",
         "From: \"Karl K.\" <karl@example.test>\n"
         "Cc: fervane@example.test, Other <other@example.test>\n"
         "Subject: Copy for you\n"
         "Date: Wed, 23 Dec 2026 09:03:00 +0000\n"
         "\n"
         "You are in Cc.\n"},
        {"recipient line in capitals", "lena@example.test",
         "From: lena@example.test\n"
         "TO: fervane@example.test\n"
         "SUBJECT: Shouting headers\n"
         "\n"
         "Old software writes headers like this.\n"},
        {"no From:", "",
         "Return-Path: <>\n"
         "To: fervane@example.test\n"
         "Subject: Cron <root@host> backup\n"
         "Date: Wed, 23 Dec 2026 09:04:00 +0000\n"
         "\n"
         "A message from a machine.\n"},
        {"raw 8-bit without MIME", "mia@example.test",
         "From: Mia <mia@example.test>\n"
         "To: fervane@example.test\n"
         "Subject: Caf\351 cr\350me\n"
         "Date: Wed, 23 Dec 2026 09:05:00 +0000\n"
         "\n"
         "Gr\374\337e, na\357ve \244 \200\377 bytes.\n"},
        {"lines of 998 octets", "nils@example.test",
         "From: Nils <nils@example.test>\n"
         "To: fervane@example.test\n"
         "Subject: Unwrapped\n"
         "Date: Wed, 23 Dec 2026 09:06:00 +0000\n"
         "X-Long: " +
             QByteArray(990, 'h') + "\n\n" + QByteArray(998, 'w') + "\n." + QByteArray(997, 'd') + "\n"},
        {"encoded subject and name", "olga@example.test",
         "From: =?UTF-8?B?T2xnYSDDlnN0w6lyZ8OlcmQ=?= <olga@example.test>\n"
         "To: =?ISO-8859-1?Q?J=F6rg?= <fervane@example.test>\n"
         "Subject: =?UTF-8?B?w5xiZXIgZGVuIFdvbGtlbg==?=\n"
         " =?ISO-8859-1?Q?_und_zur=FCck?=\n"
         "Date: Wed, 23 Dec 2026 09:07:00 +0000\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=UTF-8\n"
         "Content-Transfer-Encoding: quoted-printable\n"
         "\n"
         "=C3=9Cber den Wolken =\n"
         "und zur=C3=BCck.\n"},
        {"multipart with an attachment", "paul@example.test",
         "From: Paul <paul@example.test>\n"
         "To: fervane@example.test\n"
         "Subject: Invoice\n"
         "Date: Wed, 23 Dec 2026 09:08:00 +0000\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"==b1\"\n"
         "\n"
         "--==b1\n"
         "Content-Type: multipart/alternative; boundary=\"==b2\"\n"
         "\n"
         "--==b2\n"
         "Content-Type: text/plain; charset=utf-8\n"
         "\n"
         "See the invoice.\n"
         "--==b2\n"
         "Content-Type: text/html; charset=utf-8\n"
         "\n"
         "<p>See the invoice.</p>\n"
         "--==b2--\n"
         "--==b1\n"
         "Content-Type: application/pdf; name=\"invoice.pdf\"\n"
         "Content-Disposition: attachment; filename=\"invoice.pdf\"\n"
         "Content-Transfer-Encoding: base64\n"
         "\n" +
             Base64Lines(BinaryData(40000)) + "--==b1--\n"},
    };
}

// 300 KB of picture: over the size limit of the SMTP server of the tests.
inline Sample LargeImageSample()
{
    QByteArray bytes =
        "From: Quinn <quinn@example.test>\n"
        "To: fervane@example.test\n"
        "Subject: Holiday pictures\n"
        "Date: Wed, 23 Dec 2026 09:09:00 +0000\n"
        "MIME-Version: 1.0\n"
        "Content-Type: image/jpeg\n"
        "Content-Transfer-Encoding: base64\n"
        "\n";
    // 300 * 1024 is 307200 octets, and base64 makes 4 characters of every 3: 409600 before line
    // ends, twice the 204800 that the server takes.
    bytes += Base64Lines(BinaryData(300 * 1024));
    return {"a 300 KB picture", "quinn@example.test", bytes};
}

// A line of 3000 octets, over the 998 that SMTP allows (RFC 5321 4.5.3.1.6):
// a strict server refuses it inline; as an attachment it is encoded.
inline Sample OverlongLineSample()
{
    // The header lines are short, so the body line is the only one over the limit.
    return {"a line over 998 octets", "olaf@example.test",
            "From: Olaf <olaf@example.test>\n"
            "To: fervane@example.test\n"
            "Subject: One long line\n"
            "Date: Wed, 23 Dec 2026 09:10:00 +0000\n"
            "\n" +
                QByteArray(3000, 'l') + "\n"};
}

}  // namespace fervane::e2e
