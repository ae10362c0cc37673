/*
 * Turns the program's arguments into a TCommandLine and supplies the help text, without printing
 * or exiting itself. ParseCommandLine reads from left to right and reports an unusable command
 * line through the error field, which the caller has to test before acting on the flags. A bad
 * option ends the parsing at once: "--help" before it is still recorded, "--help" after it is not.
 */
#include "app/CommandLine.h"

#include <QString>

namespace fervane::app {

bool IsDeliverOnce(const std::string& argument)
{
    std::size_t first = 0;
    std::size_t last = argument.size();
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there and be
    // trimmed as if they were blanks. An argument of blanks alone ends with first equal to last,
    // an empty word that does not match.
    while (first < last && static_cast<unsigned char>(argument[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(argument[last - 1]) <= ' ')
        --last;
    const QString word = QString::fromUtf8(argument.data() + first, qsizetype(last - first));
    return word.compare(QStringLiteral("deliver_once"), Qt::CaseInsensitive) == 0;
}

TCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    TCommandLine result;
    bool firstPlainSeen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            result.help = true;
        } else if (arg == "--version") {
            result.version = true;
        } else if (arg == "--check") {
            result.check = true;
        } else if (arg == "--headless") {
            result.headless = true;
        } else if (arg == "--home") {
            // The bound is tested before the next argument is read. That argument is the folder
            // whatever it looks like: "--home --check" sets home to "--check" and requests no
            // check.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                result.error = "--home needs a folder";
                return result;
            }
            result.home = args[++i];
        } else if (arg.rfind("--home=", 0) == 0) {
            // 7 is the length of "--home=", so "--home=/srv/mail" gives "/srv/mail". When the
            // folder is given more than once, the last one wins.
            result.home = arg.substr(7);
            if (result.home.empty()) {
                result.error = "--home needs a folder";
                return result;
            }
        } else if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
            // A bare "--" and single-dash words other than "-h" do not get here; they count as
            // plain arguments below.
            result.error = "unknown option " + arg;
            return result;
        } else if (!firstPlainSeen) {
            // Only the first argument counts; the rest are ignored.
            firstPlainSeen = true;
            // A different first word is no error: "foo deliver_once" leaves deliverOnce false.
            result.deliverOnce = IsDeliverOnce(arg);
        }
    }
    // Tested after the loop because the two may come in either order.
    if (result.check && result.deliverOnce)
        result.error = "--check delivers nothing: leave out deliver_once";
    return result;
}

std::string UsageText()
{
    // The exit codes are written out by hand, not built from the kExit constants, so both have to
    // change together.
    return "Usage: fervane [deliver_once] [--home DIR] [--headless] [--help] [--version]\n"
           "       fervane --check [--home DIR]\n"
           "\n"
           "Collects the new messages of the configured POP3 mailboxes and forwards\n"
           "them over SMTP to each mailbox's destination addresses.\n"
           "\n"
           "  deliver_once   run one delivery (two when messages still wait), then exit\n"
           "  --home DIR     keep the message store, logs and configuration in DIR\n"
           "                 (default: $FERVANE_HOME, else ~/.local/share/fervane with\n"
           "                 the configuration in ~/.config/fervane.ini)\n"
           "  --headless     show no windows; log lines also go to standard output\n"
           "                 (also chosen when no display is available)\n"
           "  --check        check the configuration, then log in to each mailbox's POP3\n"
           "                 server and to the SMTP server and leave again (nothing is\n"
           "                 fetched or sent); one line per server, no windows\n"
           "  --help         show this text\n"
           "  --version      show the program version\n"
           "\n"
           "Exit codes of deliver_once (each error the run reports counts):\n"
           "  0   everything went well\n"
           "  1   a mailbox failed (its POP3 server, or storing a message)\n"
           "  2   sending failed (the SMTP server, a message or a warning)\n"
           "  3   both 1 and 2\n"
           "  4   no valid settings or no program home: nothing was delivered\n"
           "  64  the command line cannot be used\n"
           "Exit codes of --check: 0 all servers fine, 1 a POP3 server failed,\n"
           "  2 the SMTP server failed, 3 both, 4 the configuration is missing or\n"
           "  not valid (one line per problem), 64 the command line cannot be used.\n"
           "Without windows (--headless, deliver_once from cron) a configuration that\n"
           "is missing or cannot work ends the run at once with 4.\n"
           "Started with windows and no display that can be opened, it exits with 4.\n"
           "A copy started while another runs with the same home exits at once with 0;\n"
           "started with windows, it first brings the running copy's window to the front.\n";
}

}  // namespace fervane::app
