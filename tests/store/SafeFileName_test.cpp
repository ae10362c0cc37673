#include "store/SafeFileName.h"

#include <gtest/gtest.h>

namespace fervane::store {
namespace {

TEST(SafeFileName, StaysInsideItsFolder)
{
    struct Row { std::string name; std::string expected; } rows[] = {
        {"user - pop.example.org", "user - pop.example.org"},
        {"dom/user - pop", "dom%2Fuser - pop"},
        {"../../etc - x", "..%2F..%2Fetc - x"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {std::string("a\0b\n", 4), "a%00b%0A"},
        {"100% - x", "100%25 - x"},  // so that "100%2F" and "100/" stay apart
    };
    for (const Row& row : rows) {
        std::string safe = SafeFileName(row.name);
        EXPECT_EQ(safe, row.expected);
        EXPECT_EQ(safe.find('/'), std::string::npos);
    }
    EXPECT_NE(SafeFileName("a/b"), SafeFileName("a%2Fb"));
}

// A long user ID and server give a name that still fits one file name with
// ".uid" and ".tmp" behind it; names that differ anywhere stay apart.
TEST(SafeFileName, LongNamesAreCutWithTheirHash)
{
    const std::string longName = std::string(150, 'u') + " - " + std::string(150, 's');
    const std::string safe = SafeFileName(longName);
    EXPECT_EQ(safe.size(), kMaxSafeFileName);
    EXPECT_EQ(safe.substr(0, 150), std::string(150, 'u'));
    EXPECT_NE(safe.find("%~"), std::string::npos);
    EXPECT_NE(SafeFileName(longName + "x"), safe);
    EXPECT_NE(SafeFileName(std::string(300, '/')), SafeFileName(std::string(299, '/') + "."));
    EXPECT_LE(SafeFileName(std::string(300, '/')).size(), kMaxSafeFileName);
    EXPECT_EQ(SafeFileName(std::string(kMaxSafeFileName, 'a')), std::string(kMaxSafeFileName, 'a'));
}

}  // namespace
}  // namespace fervane::store
