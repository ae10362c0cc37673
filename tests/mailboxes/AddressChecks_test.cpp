/*
 * Checks the rules an e-mail address has to meet before it is accepted in the settings, and the
 * messages shown when it does not. The first test fixes which single problem is reported for an
 * address, the later ones how a destination line, the postmaster and the envelope sender build on
 * such checks. Those fields differ in what they allow around an address and in whether it may be
 * empty. Messages are compared in full, so a change of wording shows up here.
 */
#include "mailboxes/AddressChecks.h"

#include <gtest/gtest.h>

namespace fervane::mailboxes {
namespace {

using P = TAddressProblem;

// The comparison is on the exact problem, so the order of the checks matters where an address has
// several faults.
TEST(AddressChecks, MailboxesAsTheEnvelopeTakesThem)
{
    const std::string local64(64, 'l');
    const std::string label63(63, 'd');
    // 254 octets in all: 64 + "@" + 63 + "." + 63 + "." + 61.
    const std::string longest = local64 + "@" + label63 + "." + label63 + "." + std::string(61, 'e');
    // Blanks outside quotes are reported before a missing "@" or a bad local part, so "this is not
    // an address" is Blank and not NoAt. A line break is not a blank: it falls to BadDomain. In
    // the 255-octet row the last label grows to 62, still legal, so the total length is its one
    // fault. The umlaut address is split into two literals because the "c" after \xbc would be
    // read as part of the escape.
    const struct Row {
        std::string address;
        P problem;
    } rows[] = {
        {"joe@example.org", P::None},
        {"a@x", P::None},  // one label is a domain
        {"first.last+tag@sub.example-host.org", P::None},
        {"!#$%&'*/=?^_`{|}~-@example.org", P::None},
        {"\"john doe\"@example.org", P::None},
        {"\"a@b\\\"c\"@example.org", P::None},  // quoted "@" and quote
        {"joe@[192.0.2.1]", P::None},
        {"joe@[IPv6:2001:db8::1]", P::None},
        {"joe@[x-tag:content]", P::None},
        {"j\xc3\xb6rg@b\xc3\xbc" "cher.example", P::None},  // UTF-8 atoms and labels
        {local64 + "@example.org", P::None},
        {longest, P::None},
        {"", P::Empty},
        {longest + "e", P::TooLong},
        {"this is not an address", P::Blank},
        {"joe@example.org bob@example.org", P::Blank},
        {"Joe <joe@example.org>", P::Blank},
        {"joe", P::NoAt},
        {"@example.org", P::NoAt},
        {"joe@", P::NoAt},
        {local64 + "l@example.org", P::LocalPartTooLong},
        {".joe@example.org", P::BadLocalPart},
        {"joe.@example.org", P::BadLocalPart},
        {"jo..e@example.org", P::BadLocalPart},
        {"jo(e)@example.org", P::BadLocalPart},
        {"<joe>@example.org", P::BadLocalPart},
        {"jo\"e@example.org", P::BadLocalPart},
        {"\"open@example.org", P::BadLocalPart},
        {"\"tab\there\"@example.org", P::BadLocalPart},
        {"joe@example..org", P::BadDomain},
        {"joe@example.org.", P::BadDomain},
        {"joe@-example.org", P::BadDomain},
        {"joe@example-.org", P::BadDomain},
        {"joe@exa_mple.org", P::BadDomain},
        {"joe@" + std::string(64, 'd') + ".org", P::BadDomain},
        {"joe@example.org>", P::BadDomain},
        {"joe@[192.0.2.256]", P::BadDomain},
        {"joe@[192.0.2]", P::BadDomain},
        {"joe@[IPv6:2001:db8::g]", P::BadDomain},
        {"joe@[]", P::BadDomain},
        {"joe@a\r\nRCPT", P::BadDomain},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MailboxProblem(row.address), row.problem) << row.address;
}

// A destination line is an address and, after a "|", a display name; blanks
// around the line are the memo's, blanks inside the address are not.
TEST(AddressChecks, DestinationLinesAndTheirMessages)
{
    const struct Row {
        const char* line;
        const char* message;  // nullptr: the line passes
    } rows[] = {
        {"joe@example.org", nullptr},
        {"  joe@example.org|Joe at home  ", nullptr},
        {"joe@example.org|", nullptr},
        {"   ", nullptr},  // a blank line is left out, not refused
        {"Joe at home <joe@home.example>|Joe",
         "Destination address \"Joe at home <joe@home.example>\" is not an address (it holds a blank)!"},
        {"joe@example.org |Joe", "Destination address \"joe@example.org \" is not an address (it holds a blank)!"},
        {"joe|Joe", "Destination address \"joe\" is not an address (it needs a name, \"@\" and a domain, as in "
                    "name@example.org)!"},
        {"|Joe", "Destination address \"\" is not an address (it is empty)!"},
    };
    for (const Row& row : rows) {
        const auto problem = DestinationLineProblem(row.line);
        // Stops on a mismatch, so a null message is not compared below when a line that should
        // pass is refused.
        ASSERT_EQ(problem.has_value(), row.message != nullptr) << row.line;
        if (problem) {
            EXPECT_EQ(settings::ProblemWords(*problem), row.message);
        }
    }
    // 243 + 12 for "@example.org" is 255, one more than allowed. The local part is far beyond 64
    // as well, but the total length is reported first, and without quoting the address.
    const auto tooLong = DestinationLineProblem(std::string(243, 'd') + "@example.org|D");
    ASSERT_TRUE(tooLong);
    EXPECT_EQ(settings::ProblemWords(*tooLong), "A destination address must be at most 254 characters long!");
}

TEST(AddressChecks, PostmasterCountsOnlyWhileWarningsGoOut)
{
    // With the first argument false the address is not judged, so leftover text in an unused field
    // does not block the settings.
    EXPECT_FALSE(PostmasterProblem(false, "not an address"));
    // Blanks around the postmaster address are accepted, unlike a blank inside it.
    EXPECT_FALSE(PostmasterProblem(true, " pm@example.org "));
    const struct Row {
        const char* address;
        const char* message;
    } rows[] = {
        {"", "Postmaster e-mail must be specified!"},
        {"pm@example.org, boss@example.org", "Postmaster e-mail must be one address of at most 254 characters!"},
        {"pm@exa_mple.org", "Postmaster e-mail is not an address (the part after \"@\" is no domain such as "
                            "example.org nor an address in brackets)!"},
    };
    for (const Row& row : rows) {
        const auto problem = PostmasterProblem(true, row.address);
        ASSERT_TRUE(problem) << row.address;
        EXPECT_EQ(settings::ProblemWords(*problem), row.message);
    }
    // An empty sender is accepted, whereas an empty postmaster is refused while warnings are on.
    EXPECT_FALSE(EnvelopeSenderProblem(""));
    const auto sender = EnvelopeSenderProblem("relay");
    ASSERT_TRUE(sender);
    EXPECT_EQ(settings::ProblemWords(*sender),
              "SMTP envelope sender is not an address (it needs a name, \"@\" and a domain, as in name@example.org)!");
}

}  // namespace
}  // namespace fervane::mailboxes
