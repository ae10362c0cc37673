#pragma once

// A stored or received message read back by Python's email package.
#include "tests/fixtures/SmtpSink.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <string>

namespace fervane::mailboxes {

// The text part and the attachment of a stored message, read by Python's
// email package (attachment in base64 for transport).
inline QJsonObject ParseWithPython(const std::string& emlPath)
{
    static const char* script = R"PY(
import base64, email, email.policy, json, sys
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
out = {'subject': str(msg['Subject']), 'from': str(msg['From'])}
for part in msg.walk():
    if part.get_content_maintype() == 'multipart':
        continue
    if part.get_filename():
        out['filename'] = part.get_filename()
        out['attachment'] = base64.b64encode(part.get_payload(decode=True)).decode()
    elif part.get_content_type() == 'text/plain':
        out['text'] = part.get_content()
print(json.dumps(out))
)PY";
    QProcess py;
    py.start(testing::SmtpSink::python(), {QStringLiteral("-c"), QString::fromUtf8(script), QString::fromStdString(emlPath)});
    if (!py.waitForFinished(30000) || py.exitCode() != 0) {
        ADD_FAILURE() << "python failed: " << py.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

}  // namespace fervane::mailboxes
