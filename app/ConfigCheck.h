#pragma once

// What a run without windows checks before it starts: whether the
// configuration can work at all (a file, an SMTP server when anything goes
// by SMTP, a mailbox, values that pass their checks), and `--check`, which
// also logs in to every server
// it names and leaves again, through the same connection test the setup
// dialogs use. Nothing is fetched and nothing sent.

#include <cstdio>
#include <string>
#include <vector>

namespace fervane::mailboxes {
class TSetupForm;
}

namespace fervane::app {

// One line per problem, naming the file and, where there is one, the section
// and key; empty when the configuration can be used. `configFile` is the file
// `setup` was loaded from.
std::vector<std::string> ConfigurationProblems(mailboxes::TSetupForm& setup, const std::string& configFile);

// The line that says how to make a configuration.
std::string HowToConfigure();

// Checks every mailbox's POP3 server (and the IMAP account of one that
// delivers into a folder) and then the SMTP server when anything goes by
// SMTP, one after the other (each bounded by `limitSeconds`), one line each
// to `out`. Returns the exit code: 0 when all are fine, kExitMailboxFailed
// (POP3) and kExitSendFailed (IMAP, SMTP) added for what failed.
int CheckServers(mailboxes::TSetupForm& setup, std::FILE* out, int limitSeconds = 60);

}  // namespace fervane::app
