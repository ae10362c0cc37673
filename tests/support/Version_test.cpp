/*
 * Checks the version texts first with the compiled-in record and then with records made by hand,
 * from which one part at a time is taken away. SetVersionRecord replaces a record shared by the
 * whole process, so the fixture puts the built-in one back after each test.
 */
#include "support/Version.h"

#include <gtest/gtest.h>

namespace fervane::support {
namespace {

class VersionTest : public ::testing::Test {
protected:
    void TearDown() override { SetVersionRecord(BuiltInVersionRecord()); }
};

TEST_F(VersionTest, CompiledInVersion)
{
    EXPECT_EQ(FileVersionText(0), "1.0.0.1");
    EXPECT_EQ(FileVersionText(1), "1.0");
    EXPECT_EQ(VersionInfoString("ProductName"), "Fervane");
    EXPECT_NE(VersionInfoString("LegalCopyright"), "Unknown");
    EXPECT_EQ(VersionInfoString("NoSuchName"), "Unknown");
}

TEST_F(VersionTest, RecordsAndTheirUnknownAnswers)
{
    TVersionRecord record;
    record.translation = TVersionRecord::Translation{0x0409, 0x04E4};
    // The key holds the translation as two four-digit hex numbers: 0x0409 and 0x04E4 give
    // 040904E4.
    record.strings["StringFileInfo\\040904E4\\ProductName"] = "Fervane";
    record.fixed = TVersionRecord::FixedInfo{1, 0, 5, 57};
    SetVersionRecord(record);
    EXPECT_EQ(FileVersionText(0), "1.0.5.57");
    EXPECT_EQ(FileVersionText(1), "1.0");
    // Only 0 asks for all four numbers here; 7 gets the short form just as 1 does.
    EXPECT_EQ(FileVersionText(7), "1.0");
    EXPECT_EQ(VersionInfoString("ProductName"), "Fervane");

    // The strings stay in this copy, yet without a translation the lookup answers Unknown.
    TVersionRecord noTranslation = record;
    noTranslation.translation.reset();
    SetVersionRecord(noTranslation);
    EXPECT_EQ(VersionInfoString("ProductName"), "Unknown");

    TVersionRecord noFixed = record;
    noFixed.fixed.reset();
    SetVersionRecord(noFixed);
    EXPECT_EQ(FileVersionText(0), "Unknown");

    SetVersionRecord(std::nullopt);
    EXPECT_EQ(FileVersionText(0), "Unknown");
    EXPECT_EQ(FileVersionText(1), "Unknown");
    EXPECT_EQ(VersionInfoString("ProductName"), "Unknown");
}

}  // namespace
}  // namespace fervane::support
