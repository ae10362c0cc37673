#include "pop3/HeaderKey.h"

#include "support/host/Convert.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <stdexcept>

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
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool begun = false;  // set up at its first use: the cipher library starts only for servers without ids
    ~TDigest() { EVP_MD_CTX_free(ctx); }
    EVP_MD_CTX* Begun()
    {
        if (!begun)
            begun = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
        return ctx;
    }
};

THeaderKey::THeaderKey() : FDigest(std::make_unique<TDigest>())
{
    if (!FDigest->ctx)
        throw std::bad_alloc();
    Begin();
}

THeaderKey::~THeaderKey() = default;

void THeaderKey::Begin()
{
    FDigest->begun = false;
    FEnded = false;
    FSkipping = false;
}

void THeaderKey::Line(std::string_view line)
{
    if (FEnded)
        return;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty()) {
        FEnded = true;
        return;
    }
    const bool folded = line.front() == ' ' || line.front() == '\t';
    if (!folded)
        FSkipping = IsVolatileField(line);
    if (FSkipping)
        return;
    EVP_DigestUpdate(FDigest->Begun(), line.data(), line.size());
    EVP_DigestUpdate(FDigest->ctx, "\n", 1);
}

std::string THeaderKey::Key() const
{
    // A copy, so that Key() may be asked before the header has ended.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy, FDigest->Begun()) != 1 || EVP_DigestFinal_ex(copy, digest, &length) != 1) {
        EVP_MD_CTX_free(copy);
        throw std::runtime_error("header digest failed");
    }
    EVP_MD_CTX_free(copy);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key(Prefix);
    for (unsigned int i = 0; i < length; ++i) {
        key += kHex[digest[i] >> 4];
        key += kHex[digest[i] & 0x0F];
    }
    return key;
}

}  // namespace fervane::pop3
