// Writes the configuration reference from the settings table, so that the
// documents cannot drift from the keys the program reads:
//   config-reference markdown      docs/CONFIGURATION.md on standard output
//   config-reference roff          the keys part of docs/fervane.1
//   config-reference --check DIR   exit 1 when the files under DIR differ
//   config-reference --write DIR   bring the files under DIR up to date
#include "mailboxes/SettingsTable.h"
#include "settings/SettingsKeys.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace fervane;
using settings::TSettingKind;

namespace {

// Both paths are relative to the DIR given with --check or --write, so DIR is the folder that
// holds docs.
constexpr const char* kMarkdownFile = "docs/CONFIGURATION.md";
constexpr const char* kManFile = "docs/fervane.1";
// In the page these lines begin with .\" and are roff comments, so they do not show. Each marker
// includes its line break, so the part between them starts and ends on whole lines.
constexpr const char* kBegin = ".\\\" BEGIN config-reference\n";
constexpr const char* kEnd = ".\\\" END config-reference\n";

// One setting as text for both output forms. Values, default and help may hold `code` spans:
// Markdown takes them as they are, Roff() turns them into bold.
struct TEntry {
    std::string key, values, fallback, help;
};

// A row as the reference shows it; an empty string when the row has no
// meaning written, which fails the run.
template <class S>
TEntry EntryOf(const settings::TSettingRow<S>& row)
{
    // Starts from the words in the table; the switch replaces only what follows from the kind.
    // Key, values and default must not be null, as strings are built from them.
    TEntry entry{row.key, row.values, row.fallback, row.help};
    switch (row.kind) {
    case TSettingKind::Number:
        // A range of 1 to 99 reads "1 to 99", so the text follows the limits in the table.
        entry.values = std::to_string(row.range.low) + " to " + std::to_string(row.range.high);
        break;
    case TSettingKind::Flag: entry.values = "`1` or `0`"; break;
    case TSettingKind::Security:
        // The middle level is named after the command of the protocol: STARTTLS for SMTP, STLS for
        // the others.
        entry.values = row.smtp ? "`None`, `STARTTLS`, `TLS`" : "`None`, `STLS`, `TLS`";
        entry.fallback = *row.fallback ? row.fallback : "None";
        break;
    case TSettingKind::DeliverTo: break;
    case TSettingKind::Password:
        entry.values = "text; the program writes `{keyring}` or `{scrambled}...`";
        break;
    case TSettingKind::List: entry.key += " N"; break;
    case TSettingKind::Text: break;
    }
    if (entry.values.empty())
        entry.values = "text";
    // Tells a key that may be left out ("absent") from one whose default is an empty text
    // ("empty"). Security has its None from above; numbers and flags show the table's default as
    // it stands.
    if (row.kind != TSettingKind::Number && row.kind != TSettingKind::Flag && row.kind != TSettingKind::Security &&
        *row.fallback == '\0')
        entry.fallback = row.optional ? "absent" : "empty";
    return entry;
}

// Stops at the first row without help, so a new setting cannot enter the reference unexplained. S
// is deduced from the argument, which must therefore be a span already; an array or vector would
// not be converted.
template <class S>
bool EntriesOf(std::span<const settings::TSettingRow<S>> rows, std::vector<TEntry>& entries)
{
    entries.clear();
    for (const auto& row : rows) {
        if (*row.help == '\0') {
            std::fprintf(stderr, "config-reference: the row of \"%s\" has no .help text\n", row.key);
            return false;
        }
        entries.push_back(EntryOf(row));
    }
    return true;
}

// Help for the one entry that Render adds by hand rather than taking it from a table.
const char* const kMessageHelp = "The messages of the mailbox waiting to be forwarded, relative to the program "
                                  "home. Written by the program; leave them alone.";

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again: "a|b" becomes "a\|b" and the loop ends. The pattern must not be empty, or the
// loop would never end.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A bare bar would begin a new column in a Markdown table, even inside a code span.
std::string Cell(const std::string& text) { return Replace(text, "|", "\\|"); }

void MarkdownTable(std::ostringstream& out, const std::vector<TEntry>& entries)
{
    out << "| Key | Values | Default | Meaning |\n|---|---|---|---|\n";
    for (const TEntry& e : entries)
        out << "| `" << e.key << "` | " << Cell(e.values) << " | " << e.fallback << " | " << Cell(e.help) << " |\n";
}

// Text with `code` spans in roff: bold code, escaped backslashes and dashes.
std::string Roff(const std::string& text)
{
    std::string out;
    bool code = false;
    // Each backtick switches between bold and roman, so `a-b` c-d becomes \fBa\-b\fR c-d. Dashes
    // are escaped only inside code, where they must print as the minus sign a user types.
    for (char c : text) {
        if (c == '`') {
            out += code ? "\\fR" : "\\fB";
            code = !code;
        } else if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && code) {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // A line that starts with a dot or an apostrophe is a roff request and would vanish from the
    // page; \& has no width and makes it plain text.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

// .TP takes the following line as the tag of an indented paragraph. The key is quoted to stay one
// argument of .B despite its blanks. Values and help each begin a line, which is why Roff() guards
// the first character.
void RoffList(std::ostringstream& out, const std::vector<TEntry>& entries)
{
    for (const TEntry& e : entries)
        out << ".TP\n.B \"" << e.key << "\"\n" << Roff(e.values) << "; default " << Roff(e.fallback) << ".\n"
            << Roff(e.help) << "\n";
}

// Gathers the entries of both tables first and then writes them in one form, so Markdown and
// manual page list the same keys. On failure the caller's text is left untouched.
bool Render(bool markdown, std::string& text)
{
    std::vector<TEntry> main, mailbox;
    if (!EntriesOf(mailboxes::MainOptionRows(), main) || !EntriesOf(mailboxes::MailboxRows(), mailbox))
        return false;
    mailbox.push_back({std::string(settings::kMessage) + " N", "a file name", "absent", kMessageHelp});
    std::ostringstream out;
    if (markdown) {
        out << "# Configuration reference\n\n"
               "<!-- Written by tools/config-reference from mailboxes/SettingsTable.cpp: change the table,\n"
               "     then run build/tools/config-reference --write . -->\n\n"
               "The configuration file is `fervane.ini` in `$XDG_CONFIG_HOME` (`~/.config`), or in the program\n"
               "home with `--home DIR` or `$FERVANE_HOME`. It is an INI file: `[Main Options]` holds the settings\n"
               "of the whole program, every other section is one mailbox. Booleans are `1` and `0`. A missing\n"
               "key takes its default; a number outside its range or no number at all is reported once with the\n"
               "key and the file, and the default serves instead. `fervane --check` tests a file without\n"
               "delivering anything. A sample file is in the README (\"Sample configuration\").\n\n"
               "## `[Main Options]`\n\n";
        MarkdownTable(out, main);
        out << "\n## Mailbox sections\n\n"
               "Each mailbox has a section of its own, named `User ID - POP3 Server` (`[alice - pop.example.org]`).\n\n"
               "Where its mail goes is `Deliver To`: without the key (or `SMTP`) every message is forwarded through\n"
               "the SMTP server to the `To Address` destinations, as it always was; with `IMAP` it is put unchanged\n"
               "into `IMAP Folder` of the account the `IMAP` keys name, and the destinations are not used (nor the\n"
               "SMTP server, unless `Warn Postmaster` is on). A value that is neither stops the mailbox: its mail\n"
               "stays stored, `fervane --check` names the problem, and nothing is delivered until it is mended.\n\n";
        MarkdownTable(out, mailbox);
    } else {
        // Only sections, without a page header, because this text is placed between the markers of
        // an existing page.
        out << ".SS \"[Main Options]\"\n";
        RoffList(out, main);
        out << ".SS \"Mailbox sections\"\n"
               "Each mailbox has a section of its own, named\n.RI \"[\" \"User ID\" \" \\- \" \"POP3 Server\" ]\n"
               "(for example \\fB[alice \\- pop.example.org]\\fR).\n";
        RoffList(out, mailbox);
    }
    text = out.str();
    return true;
}

// False means the file could not be opened. Reading through rdbuf() leaves the state of the stream
// itself alone, so an empty file counts as read and gives an empty text.
bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return bool(in);
}

// The whole file with `part` in place of what it holds now (between the
// markers, or all of it); empty when the markers are missing.
std::string WithPart(const std::string& now, const std::string& part, bool betweenMarkers)
{
    if (!betweenMarkers)
        return part;
    const std::size_t begin = now.find(kBegin);
    const std::size_t end = now.find(kEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return {};
    // Both marker lines are kept, so the next run finds them again: BEGIN, old, END becomes BEGIN,
    // part, END, and the text around them is unchanged.
    const std::size_t from = begin + std::strlen(kBegin);
    return now.substr(0, from) + part + now.substr(end);
}

// Compares (or writes) one file; false when it differs (or fails to write).
bool Reconcile(const std::string& folder, const char* file, bool markdown, bool write)
{
    const std::string path = folder + "/" + file;
    std::string now, part;
    if (!Render(markdown, part))
        return false;
    // The file must exist for --write too: the manual page needs its own text around the part, and
    // the Markdown file is not created either.
    if (!ReadFile(path, now)) {
        std::fprintf(stderr, "config-reference: cannot read %s\n", path.c_str());
        return false;
    }
    const std::string wanted = WithPart(now, part, !markdown);
    // Empty can only mean missing or reversed markers, since the Markdown text always has its
    // heading.
    if (wanted.empty()) {
        std::fprintf(stderr, "config-reference: %s lacks the lines %s and %s", path.c_str(), kBegin, kEnd);
        return false;
    }
    // A file that is up to date is not written again, even with --write.
    if (wanted == now)
        return true;
    if (write) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << wanted;
        std::printf("wrote %s\n", path.c_str());
        // Flushing here brings a write error, such as a full disk, into the stream state before it
        // is returned.
        return bool(out.flush());
    }
    std::size_t line = 1;
    for (std::size_t i = 0; i < now.size() && i < wanted.size() && now[i] == wanted[i]; ++i)
        line += now[i] == '\n';
    std::fprintf(stderr,
                 "config-reference: %s differs from the settings table from line %zu on; "
                 "run config-reference --write to bring it up to date\n",
                 path.c_str(), line);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "markdown" || mode == "roff") && argc == 2) {
        std::string text;
        if (!Render(mode == "markdown", text))
            return 1;
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if ((mode == "--check" || mode == "--write") && argc == 3) {
        const bool write = mode == "--write";
        // Both results are stored before they are combined, so the manual page is handled and
        // reported even when the Markdown file has failed.
        const bool markdownOk = Reconcile(argv[2], kMarkdownFile, true, write);
        const bool manOk = Reconcile(argv[2], kManFile, false, write);
        return markdownOk && manOk ? 0 : 1;
    }
    std::fputs("usage: config-reference markdown | roff | --check DIR | --write DIR\n", stderr);
    // Differs from 1, so a script can tell a wrong call from documents that are out of date.
    return 64;
}
