// The login messages: base64 (RFC 4648 vectors), the PLAIN, XOAUTH2 and
// OAUTHBEARER layouts, and the reading of a capability line.
#include "net/SaslAuth.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace fervane::net {
namespace {

// Compares messages in decoded form, so a mismatch shows the layout and not base64; the zero bytes
// survive in the string.
std::string Decoded(const std::string& base64)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(base64)).toStdString();
}

TEST(SaslAuth, Base64AndMessageLayouts)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ(EncodeBase64(plain), encoded) << plain;
    // Covers the "/" of the standard alphabet and a zero byte, which must be encoded and not end
    // the input.
    EXPECT_EQ(EncodeBase64(std::string("\xff\xfe\x00", 3)), "//4A");

    EXPECT_EQ(Decoded(SaslPlain("joe", "pw")), std::string("\0joe\0pw", 7));
    // The literal is split after \x01 because a hex escape takes every hex digit that follows:
    // "\x01a" would be the single byte 0x1A.
    EXPECT_EQ(Decoded(SaslXOAuth2("joe@x", "tok")), "user=joe@x\x01" "auth=Bearer tok\x01\x01");
    EXPECT_EQ(Decoded(SaslOAuthBearer("a,b=c", "tok", "smtp.x", 587)),
              "n,a=a=2Cb=3Dc,\x01" "host=smtp.x\x01" "port=587\x01" "auth=Bearer tok\x01\x01");
}

TEST(SaslAuth, MechanismsOfACapabilityLine)
{
    // Names match without regard to case but only as whole words: neither the start of "PLAINTEXT"
    // nor the end of "CRAM-MD5" counts.
    EXPECT_TRUE(OffersMechanism("PLAIN LOGIN", "login"));
    EXPECT_TRUE(OffersMechanism("=PLAIN XOAUTH2", "XOAUTH2"));
    EXPECT_FALSE(OffersMechanism("PLAINTEXT", "PLAIN"));
    EXPECT_FALSE(OffersMechanism("CRAM-MD5", "MD5"));
    EXPECT_FALSE(OffersMechanism("", "PLAIN"));
}

}  // namespace
}  // namespace fervane::net
