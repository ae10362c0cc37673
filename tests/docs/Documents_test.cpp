/*
 * Runs two built programs as child processes and compares what they say with the documents in the
 * source tree. The configuration reference tool runs with --check, first on the real tree and then
 * on temporary copies that each carry one edit. The manual page tests run the program with --help,
 * pull option names and exit codes out of the usage text and the roff page with regular
 * expressions, and compare them as sets, so order and repeats play no part.
 */
#include "tests/fixtures/FileText.h"
#include "tests/fixtures/ProgramRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <set>
#include <string>

namespace {

using fervane::fixtures::ReadAll;

const std::string kSource = FERVANE_SOURCE_DIR;

struct TToolRun {
    int exitCode;
    std::string errors;
};

TToolRun RunReference(const QStringList& args)
{
    QProcess tool;
    tool.start(QStringLiteral(FERVANE_CONFIG_REFERENCE), args);
    // False after 30 seconds and also when the tool cannot start; both give exit code -1, which
    // matches neither the 0 nor the 1 the tests expect.
    const bool ended = tool.waitForFinished(30000);
    if (!ended)
        tool.kill();
    return {ended ? tool.exitCode() : -1, tool.readAllStandardError().toStdString()};
}

TEST(ConfigurationReference, DocumentsMatchTheSettingsTable)
{
    const TToolRun run = RunReference({QStringLiteral("--check"), QString::fromStdString(kSource)});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
}

// The check must notice a document that has gone stale, in either file.
TEST(ConfigurationReference, CheckFindsAStaleDocument)
{
    struct TCase {
        const char* file;
        const char* from;
        const char* to;
    };
    // One edit per case: a changed table cell, a dropped entry line, a lost end marker. An empty
    // `to` deletes the text.
    const TCase cases[] = {
        {"docs/CONFIGURATION.md", "| 1 to 360 | 5 |", "| 1 to 360 | 10 |"},
        {"docs/fervane.1", ".B \"SMTP Timeout\"\n", ""},
        {"docs/fervane.1", ".\\\" END config-reference\n", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.from);
        QTemporaryDir copy;
        ASSERT_TRUE(copy.isValid());
        ASSERT_TRUE(QDir(copy.path()).mkpath(QStringLiteral("docs")));
        for (const char* file : {"docs/CONFIGURATION.md", "docs/fervane.1"}) {
            std::string text = ReadAll(kSource + "/" + file);
            // Comparing with a std::string compares the characters; two const char* would compare
            // addresses.
            if (file == std::string(c.file)) {
                const std::size_t at = text.find(c.from);
                // Fails when the document no longer holds the text to edit; the case must then
                // follow the new wording.
                ASSERT_NE(at, std::string::npos);
                text.replace(at, std::string(c.from).size(), c.to);
            }
            // The destructor closes and flushes the file at the end of each pass, before the tool
            // reads the copy.
            QFile out(copy.filePath(QString::fromLatin1(file)));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(text.data(), qint64(text.size()));
        }
        const TToolRun run = RunReference({QStringLiteral("--check"), copy.path()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.errors.find(c.file), std::string::npos) << run.errors;
    }
}

// The long options named in `text`, "\-" read as "-" (roff).
std::set<std::string> OptionsIn(QString text)
{
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    std::set<std::string> options;
    // The lookbehind rejects dashes inside a word or a longer run of dashes, and a value is left
    // out: "--home=x" gives "--home". deliver_once is an option without dashes.
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*|\\bdeliver_once\\b"));
    for (auto it = option.globalMatch(text); it.hasNext();)
        options.insert(it.next().captured().toStdString());
    return options;
}

// The part of the manual page from the section `name` to the next one.
QString ManSection(const QString& page, const QString& name)
{
    const qsizetype begin = page.indexOf(QStringLiteral("\n.SH ") + name);
    if (begin < 0)
        return {};
    // Searching from begin + 1 steps past this section's own heading. For the last section there
    // is no next one, and mid() with -1 takes the rest of the page.
    const qsizetype end = page.indexOf(QStringLiteral("\n.SH "), begin + 1);
    return page.mid(begin, end < 0 ? -1 : end - begin);
}

class ManualPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp() keeps the test body from running, so the tests can count on a
        // usage text from a successful run and a page with content.
        ASSERT_TRUE(home_.isValid());
        fervane::testing::ProgramRun run(home_.path());
        ASSERT_TRUE(run.Run({QStringLiteral("--help")}, 30000));
        ASSERT_EQ(run.ExitCode(), 0);
        usage_ = QString::fromUtf8(run.Output());
        page_ = QString::fromStdString(ReadAll(kSource + "/docs/fervane.1"));
        ASSERT_FALSE(page_.isEmpty());
    }

    QTemporaryDir home_;
    QString usage_;
    QString page_;
};

TEST_F(ManualPage, NamesTheOptionsOfHelp)
{
    // The page may document an option before the usage text of this build
    // carries it, and only one of these.
    const std::set<std::string> documentedAhead = {"--check"};
    const std::set<std::string> inHelp = OptionsIn(usage_);
    const std::set<std::string> inSynopsis = OptionsIn(ManSection(page_, QStringLiteral("SYNOPSIS")));
    const std::set<std::string> described = OptionsIn(ManSection(page_, QStringLiteral("OPTIONS")));
    // With no options found in the usage text the first loop would check nothing; one known option
    // proves that the extraction works.
    ASSERT_TRUE(inHelp.count("--home")) << usage_.toStdString();
    for (const std::string& option : inHelp) {
        EXPECT_TRUE(inSynopsis.count(option)) << option << " is missing from the SYNOPSIS";
        EXPECT_TRUE(described.count(option)) << option << " is missing from OPTIONS";
    }
    for (const std::set<std::string>* part : {&inSynopsis, &described})
        for (const std::string& option : *part)
            EXPECT_TRUE(inHelp.count(option) || documentedAhead.count(option))
                << option << " is in the manual page but not in --help";
}

TEST_F(ManualPage, ListsTheExitCodesOfHelp)
{
    // --help lists "  <code>   <meaning>" lines; the page one ".B <code>" each.
    std::set<int> inHelp, onPage;
    // Two or more spaces must follow the number, so a wrapped line such as "  30 seconds" is not
    // taken for an exit code.
    static const QRegularExpression helpLine(QStringLiteral("^ +(\\d+) {2,}\\S"),
                                             QRegularExpression::MultilineOption);
    for (auto it = helpLine.globalMatch(usage_); it.hasNext();)
        inHelp.insert(it.next().captured(1).toInt());
    static const QRegularExpression pageLine(QStringLiteral("^\\.TP\\n\\.B (\\d+)$"),
                                             QRegularExpression::MultilineOption);
    for (auto it = pageLine.globalMatch(ManSection(page_, QStringLiteral("EXIT STATUS"))); it.hasNext();)
        onPage.insert(it.next().captured(1).toInt());
    // Two empty sets would be equal, so a pattern that no longer matches must fail here.
    EXPECT_FALSE(inHelp.empty()) << usage_.toStdString();
    EXPECT_EQ(inHelp, onPage);
}

}  // namespace
