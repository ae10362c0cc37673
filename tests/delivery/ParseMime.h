#pragma once

// A stored or received message read back by Python's email package.
#include "tests/fixtures/SmtpSink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <string>

namespace fervane::delivery {

inline QJsonObject RunPython(const char* script, const std::string& emlPath)
{
    QProcess py;
    py.start(testing::SmtpSink::python(), {QStringLiteral("-c"), QString::fromUtf8(script), QString::fromStdString(emlPath)});
    if (!py.waitForFinished(30000) || py.exitCode() != 0) {
        ADD_FAILURE() << "python failed: " << py.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

// The text part and the attachment of a stored message, read by Python's
// email package (attachment in base64 for transport). An attached message
// (message/rfc822) is given as the bytes between its part's header and the
// next boundary, so that it can be compared byte for byte.
inline QJsonObject ParseWithPython(const std::string& emlPath)
{
    static const char* script = R"PY(
import base64, email, email.policy, json, sys
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
out = {'subject': str(msg['Subject']), 'from': str(msg['From'])}
for part in (msg.iter_parts() if msg.is_multipart() else [msg]):
    if part.get_filename():
        out['filename'] = part.get_filename()
        out['attachment_type'] = part.get_content_type()
        if part.get_content_type() == 'message/rfc822':
            delimiter = b'\r\n--' + msg.get_boundary().encode()
            for piece in raw.split(delimiter):
                head, _, body = piece.partition(b'\r\n\r\n')
                if ('filename="%s"' % part.get_filename()).encode() in head:
                    out['attachment'] = base64.b64encode(body).decode()
        else:
            out['attachment'] = base64.b64encode(part.get_payload(decode=True)).decode()
    elif part.get_content_type() == 'text/plain':
        out['text'] = part.get_content()
print(json.dumps(out))
)PY";
    return RunPython(script, emlPath);
}

// A message this program composed, read by Python's email package with its
// strict policy (every defect is an error). "problems" lists what a strict
// server or mail program would hold against it: a parse error or defect, not
// exactly one Date, Message-ID, From, To and MIME-Version, a date without
// zone, an identifier not of the form <left@right>, a From or To without an
// address, a header line over 78 characters or ending in a blank, any line
// over 998 octets, a bare CR or LF. Also given: the decoded subject, the From
// display name and address, the To addresses, the number of header lines that
// are continuation lines, and the text part.
inline QJsonObject StrictlyParsed(const std::string& emlPath)
{
    static const char* script = R"PY(
import email, email.policy, json, re, sys
raw = open(sys.argv[1], 'rb').read()
problems = []
if re.search(rb'\r(?!\n)|(?<!\r)\n', raw):
    problems.append('bare CR or LF')
lines = raw.split(b'\r\n')
if any(len(l) > 998 for l in lines):
    problems.append('line over 998 octets')
head = raw.split(b'\r\n\r\n', 1)[0].split(b'\r\n')
for l in head:
    if len(l) > 78:
        problems.append('header line over 78: %r' % l[:90])
    if l != l.rstrip(b' \t'):
        problems.append('header line ends in a blank: %r' % l)
out = {'continuations': sum(1 for l in head if l[:1] in (b' ', b'\t'))}
try:
    msg = email.message_from_bytes(raw, policy=email.policy.strict)
    for name in ('Date', 'Message-ID', 'From', 'To', 'MIME-Version'):
        n = len(msg.get_all(name) or [])
        if n != 1:
            problems.append('%d %s headers' % (n, name))
    for name, value in msg.items():
        problems += ['%s: %s' % (name, d) for d in getattr(value, 'defects', ())]
    for part in msg.walk():
        problems += ['part: %s' % d for d in part.defects]
    if msg['Date'] is not None and (msg['Date'].datetime is None or msg['Date'].datetime.tzinfo is None):
        problems.append('date without zone')
    if msg['Message-ID'] is not None and not re.fullmatch(r'<[^<>@\s]+@[^<>@\s]+>', str(msg['Message-ID']).strip()):
        problems.append('bad Message-ID %r' % str(msg['Message-ID']))
    if msg['From'] is not None:
        a = msg['From'].addresses
        if len(a) != 1 or not a[0].username or not a[0].domain:
            problems.append('From without an address: %r' % str(msg['From']))
        else:
            out['from_name'] = a[0].display_name
            out['from_address'] = a[0].addr_spec
    if msg['To'] is not None:
        out['to'] = [a.addr_spec for a in msg['To'].addresses]
        if not out['to'] or any('@' not in t for t in out['to']):
            problems.append('To without an address')
    out['subject'] = str(msg['Subject']) if msg['Subject'] is not None else ''
    for part in (msg.iter_parts() if msg.is_multipart() else [msg]):
        if part.get_content_type() == 'text/plain' and not part.get_filename():
            out['text'] = part.get_content()
        elif part.get_filename():
            out['attachment_type'] = part.get_content_type()
except Exception as e:
    problems.append('%s: %s' % (type(e).__name__, e))
out['problems'] = problems
print(json.dumps(out))
)PY";
    return RunPython(script, emlPath);
}

inline std::string Problems(const QJsonObject& parsed)
{
    std::string text;
    for (const auto& p : parsed.value("problems").toArray())
        text += p.toString().toStdString() + "\n";
    return text;
}

}  // namespace fervane::delivery
