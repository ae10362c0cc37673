/*
 * Builds fixed messages, from plain text to nested parts, raw 8-bit headers, leading dots and
 * sheer size, for tests that compare them byte for byte after transport. The builders take no
 * input and use no clock or chance, so a test can call one to fill a mailbox and again to get the
 * expected bytes. Binary parts come from a seeded generator and are wrapped as base64 before they
 * join the MIME text. The sender address is a separate copy and must be kept equal to the From:
 * line.
 */
#pragma once

// Sample messages of the end-to-end tests, written with LF line ends (the
// servers send them with CR LF).

#include <QByteArray>

#include <string>

namespace fervane::e2e {

// The builders fill this by position: name and fromAddress are both strings, so swapping them
// would still compile.
struct Sample {
    std::string name;
    std::string fromAddress;  // the address of its From: line
    QByteArray bytes;
};

inline Sample PlainSample()
{
    return {"plain", "alice@example.test",
            "From: Alice Example <alice@example.test>\n"
            "To: fervane@example.test\n"
            "Subject: Plain text\n"
            "Date: Mon, 21 Dec 2026 10:00:00 +0000\n"
            "Message-ID: <plain-1@example.test>\n"
            "\n"
            "Hello,\n"
            "just a plain message.\n"};
}

// The "=" at a line's end is a soft line break: decoded, the two lines read "here and an equals
// sign = there". Comparisons use the encoded bytes, so decoding and encoding anew may fail a test
// although the text is the same.
inline Sample QuotedPrintableSample()
{
    return {"quoted-printable", "bob@example.test",
            "From: \"Bob Q.\" <bob@example.test>\n"
            "To: fervane@example.test\n"
            "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\n"
            "Date: Mon, 21 Dec 2026 10:01:00 +0000\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: quoted-printable\n"
            "\n"
            "Gr=C3=BC=C3=9Fe aus K=C3=B6ln, with a soft line break here =\n"
            "and an equals sign =3D there.\n"
            "=2E a dot written as a code\n"
            "tab\tand trailing blank =20\n"};
}

// The headers hold raw UTF-8, not encoded words. Octal escapes fix the bytes whatever the source
// file's encoding: \303\266 is the two-byte form of U+00F6.
inline Sample EightBitHeaderSample()
{
    return {"8-bit headers", "joerg@example.test",
            "From: J\303\266rg M\303\274ller <joerg@example.test>\n"
            "To: fervane@example.test\n"
            "Subject: \303\234nic\303\266de im Betreff \342\202\254\n"
            "Date: Mon, 21 Dec 2026 10:02:00 +0000\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n"
            "\n"
            "Gr\303\274\303\237" "e, 8-bit body \342\202\254" ".\n"};
}

// The last line may be shorter but also ends in LF, so a boundary appended next starts on its own
// line. 5000 bytes encode to 6668 characters: 87 lines of 76 and one of 56.
inline QByteArray Base64Lines(const QByteArray& data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\n";
    return out;
}

inline QByteArray BinaryData(int size)
{
    QByteArray data(size, '\0');
    unsigned state = 12345;
    for (int i = 0; i < size; ++i) {
        // Unsigned overflow wraps by definition, so the sequence is the same on each run. The byte
        // is taken from bit 16 upwards because the lowest bits of such a generator repeat after
        // short periods.
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<char>(state >> 16);
    }
    return data;
}

inline Sample AttachmentSample()
{
    return {"base64 attachment", "carl@example.test",
            "From: Carl <carl@example.test>\n"
            "To: fervane@example.test\n"
            "Subject: Report attached\n"
            "Date: Mon, 21 Dec 2026 10:03:00 +0000\n"
            "MIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"outer-b\"\n"
            "\n"
            "This is a multi-part message in MIME format.\n"
            "--outer-b\n"
            "Content-Type: text/plain; charset=us-ascii\n"
            "\n"
            "See the attachment.\n"
            "--outer-b\n"
            "Content-Type: application/octet-stream; name=\"data.bin\"\n"
            "Content-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment; filename=\"data.bin\"\n"
            "\n" +
                Base64Lines(BinaryData(5000)) +
                "--outer-b--\n"};
}

// The enclosed message has a From: line of its own; fromAddress names the outer sender.
inline Sample NestedMultipartSample()
{
    return {"nested multipart", "dora@example.test",
            "From: Dora <dora@example.test>\n"
            "To: fervane@example.test\n"
            "Subject: Nested parts\n"
            "Date: Mon, 21 Dec 2026 10:04:00 +0000\n"
            "MIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"mixed-1\"\n"
            "\n"
            "--mixed-1\n"
            "Content-Type: multipart/alternative; boundary=\"alt-2\"\n"
            "\n"
            "--alt-2\n"
            "Content-Type: text/plain; charset=us-ascii\n"
            "\n"
            "Plain alternative.\n"
            "--alt-2\n"
            "Content-Type: text/html; charset=us-ascii\n"
            "\n"
            "<p>HTML alternative.</p>\n"
            "--alt-2--\n"
            "\n"
            "--mixed-1\n"
            "Content-Type: message/rfc822\n"
            "\n"
            "From: inner@example.test\n"
            "To: fervane@example.test\n"
            "Subject: Inner message\n"
            "\n"
            "Inner body.\n"
            "--mixed-1\n"
            "Content-Type: image/png; name=\"dot.png\"\n"
            "Content-Transfer-Encoding: base64\n"
            "\n" +
                Base64Lines(BinaryData(700)) +
                "--mixed-1--\n"};
}

// POP3 and SMTP double a leading dot in transit, and a lone "." ends the message. A missed or
// repeated step would therefore lose or add dots here, or cut the text at the third body line.
inline Sample DotLinesSample()
{
    return {"lines beginning with a dot", "erik@example.test",
            "From: Erik <erik@example.test>\n"
            "To: fervane@example.test\n"
            "Subject: Dots\n"
            "Date: Mon, 21 Dec 2026 10:05:00 +0000\n"
            "\n"
            ".hidden line\n"
            "..two dots\n"
            ".\n"
            "...\n"
            ". blank after the dot\n"
            ".end\n"};
}

// The header line is 915 characters with its name, still under the 998 that mail standards allow,
// so nothing has to fold it.
inline Sample LongLinesSample()
{
    return {"900-character lines", "fay@example.test",
            "From: Fay <fay@example.test>\n"
            "To: fervane@example.test\n"
            "Subject: Long lines\n"
            "Date: Mon, 21 Dec 2026 10:06:00 +0000\n"
            "X-Long-Header: " +
                QByteArray(900, 'h') +
                "\n"
                "\n" +
                QByteArray(900, 'x') + "\n" + QByteArray(450, 'y') + QByteArray(450, 'z') +
                "\n"
                "short\n"};
}

inline Sample HugeSample()
{
    QByteArray bytes =
        "From: Gus <gus@example.test>\n"
        "To: fervane@example.test\n"
        "Subject: Twenty megabytes\n"
        "Date: Mon, 21 Dec 2026 10:07:00 +0000\n"
        "\n";
    bytes.reserve(21 * 1024 * 1024);
    const QByteArray filler(60, 'q');
    // Each line has 70 bytes, and its number makes a lost or swapped line show up. The size is
    // tested before appending, so the result passes 20 MB by less than one line and stays within
    // the reserved space.
    for (int line = 0; bytes.size() < 20 * 1024 * 1024; ++line)
        bytes += QByteArray::number(line).rightJustified(8, '0') + ' ' + filler + '\n';
    return {"20 MB", "gus@example.test", bytes};
}

}  // namespace fervane::e2e
