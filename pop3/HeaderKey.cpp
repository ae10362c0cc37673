/*
 * Hashes the header lines of one message with SHA-256 and gives the digest back as prefixed hex
 * text. Begin() clears the state, Line() takes lines until the first blank one, and Key() reads
 * the digest of what was fed so far. Lines must arrive in message order, because the decision to
 * skip a field is made on its first line and kept in FSkipping for the folded lines after it.
 */
#include "pop3/HeaderKey.h"

#include "support/host/Convert.h"

#include <QCryptographicHash>

#include <array>
#include <cctype>

namespace fervane::pop3 {

namespace {

// Lowercase field names whose values a server may change while the message
// stays the same.
constexpr std::array<std::string_view, 9> kVolatileFields = {
    "status", "x-status", "x-keywords", "x-uid", "x-imap", "x-imapbase", "x-uidl", "content-length", "lines",
};

bool IsVolatileField(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view name = line.substr(0, colon);
    // Blanks between the name and the colon do not count, so "Status : RO" is looked up as
    // "Status".
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    for (std::string_view field : kVolatileFields) {
        if (host::SameText(name, field))
            return true;
    }
    return false;
}

}  // namespace

struct THeaderKey::TDigest {
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

THeaderKey::THeaderKey() : FDigest(std::make_unique<TDigest>())
{
    Begin();
}

THeaderKey::~THeaderKey() = default;

void THeaderKey::Begin()
{
    FDigest->hash.reset();
    FEnded = false;
    FSkipping = false;
}

void THeaderKey::Line(std::string_view line)
{
    if (FEnded)
        return;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    // A line of nothing but blanks is empty after the trimming and ends the header too.
    if (line.empty()) {
        FEnded = true;
        return;
    }
    const bool folded = line.front() == ' ' || line.front() == '\t';
    if (!folded)
        FSkipping = IsVolatileField(line);
    if (FSkipping)
        return;
    FDigest->hash.addData(QByteArrayView(line.data(), qsizetype(line.size())));
    // The newline keeps line borders in the digest; without it the lines "ab", "c" and "a", "bc"
    // would give the same key.
    FDigest->hash.addData(QByteArrayView("\n", 1));
}

std::string THeaderKey::Key() const
{
    // resultView() leaves the hash open to more lines, so Key() may be asked
    // before the header has ended.
    const QByteArray hex = FDigest->hash.resultView().toByteArray().toHex();
    std::string key(Prefix);
    key.append(hex.constData(), size_t(hex.size()));
    return key;
}

}  // namespace fervane::pop3
