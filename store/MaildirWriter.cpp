/*
 * Copies a stored message into a Maildir so that it shows up in new/ only once its content is on
 * disk. WriteToMaildir makes the folders, creates a file in tmp/ under a name from NewMaildirName,
 * and passes the message piece by piece through TLineEndFilter into it. Then it syncs and closes
 * the file, renames it into new/ and syncs that folder; this order is what the delivery promise
 * rests on. Failures come back through Failed, which records whether the Maildir or the stored
 * message was at fault.
 */
#include "store/MaildirWriter.h"

#include "support/host/Paths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace fervane::store {
namespace {

constexpr size_t kPiece = 64 * 1024;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

TMaildirDelivery Failed(bool maildirFault, int error, const std::string& what)
{
    TMaildirDelivery outcome;
    outcome.MaildirFault = maildirFault;
    // An errno of 0 becomes EIO, so a failed outcome does not carry an Error that reads as
    // success.
    outcome.Error = error != 0 ? error : EIO;
    outcome.Text = what + ": " + std::strerror(outcome.Error);
    return outcome;
}

// Makes `folder` and its missing parents (mode 0700) and syncs the folder
// that holds each one made, so that a crash cannot take back a folder that a
// delivered message is in. 0 when the folder is there, else the errno.
int MakeFolder(const std::string& folder, const host::TIoTable& io)
{
    if (host::FolderExists(folder))
        return 0;
    std::vector<std::string> missing;
    // Climbs to the nearest path that exists. With only "/a" present, "/a/b/new" lists "/a/b/new"
    // and "/a/b", so "/a/b" and "/a" are synced below.
    for (std::string at = folder; !host::FileExists(at);) {
        missing.push_back(at);
        const std::string up = host::FolderOf(at);
        if (up == at)
            break;
        at = up;
    }
    // The path exists but the first check found no folder there, so something else holds the name.
    if (missing.empty())
        return ENOTDIR;
    if (!host::ForceFolders(folder)) {
        const int error = errno;
        return error == EEXIST ? ENOTDIR : error;
    }
    for (const std::string& made : missing)
        if (!host::SyncFolder(host::FolderOf(made), io))
            return errno;
    return 0;
}

// The descriptor of the stored message, closed when the delivery is over.
struct TSource {
    const host::TIoTable& io;
    int fd;
    ~TSource()
    {
        // WriteToMaildir closes the descriptor early on success and sets it to -1, which this test
        // respects.
        if (fd >= 0)
            io.close(fd);
    }
};

ssize_t ReadPiece(int fd, char* buffer, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        // A read interrupted by a signal before any data came is simply repeated.
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::string HostName()
{
    // The last byte is kept out of the call and stays 0, so a cut host name still ends properly.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return "localhost";
    return buffer;
}

}  // namespace

std::string MaildirHostPart(std::string_view hostName)
{
    std::string part;
    for (const char c : hostName) {
        if (c == '/')
            part += "\\057";
        else if (c == ':')
            part += "\\072";
        else
            part += c;
    }
    return part;
}

std::string NewMaildirName()
{
    static const std::string host = MaildirHostPart(HostName());
    static std::atomic<uint64_t> counter{0};
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The counter keeps two names apart that this process makes within the same microsecond.
    std::string name = std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_nsec / 1000) + "P"
                       + std::to_string(::getpid()) + "Q" + std::to_string(++counter);
    unsigned char random[8];
    // When random bytes are not ready at once, the name goes without its R part instead of waiting
    // for them.
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) == ssize_t(sizeof random)) {
        static const char digits[] = "0123456789abcdef";
        name += 'R';
        for (const unsigned char byte : random) {
            name += digits[byte >> 4];
            name += digits[byte & 15];
        }
    }
    return name + "." + host;
}

void TLineEndFilter::Feed(std::string_view bytes, std::string& out)
{
    // An empty piece decides nothing about a held CR, and front() below needs at least one byte.
    if (bytes.empty())
        return;
    if (FHeldCr) {
        FHeldCr = false;
        if (bytes.front() != '\n')
            out += '\r';
    }
    for (size_t at = 0; at < bytes.size();) {
        const size_t cr = bytes.find('\r', at);
        if (cr == std::string_view::npos) {
            out.append(bytes.substr(at));
            break;
        }
        out.append(bytes.substr(at, cr - at));
        // Whether this CR belongs to a CR LF depends on the next piece: "a\r" then "\nb" gives "a"
        // and "\nb".
        if (cr + 1 == bytes.size()) {
            FHeldCr = true;
            break;
        }
        if (bytes[cr + 1] != '\n')
            out += '\r';
        // Only the CR is stepped over; a LF after it is copied with the next stretch of text.
        at = cr + 1;
    }
}

void TLineEndFilter::Finish(std::string& out)
{
    if (FHeldCr)
        out += '\r';
    FHeldCr = false;
}

TMaildirDelivery WriteToMaildir(const std::string& messagePath, const std::string& maildirPath,
                                const host::TIoTable& io)
{
    std::string maildir = host::WithHomeExpanded(maildirPath);
    while (maildir.size() > 1 && maildir.back() == '/')
        maildir.pop_back();
    // Trailing slashes are gone by now, so "/" alone is refused here along with empty and relative
    // paths.
    if (maildir.size() < 2 || maildir.front() != '/')
        return Failed(true, EINVAL, "The Maildir " + Quoted(maildirPath) + " is not a full path (nor one in ~/)");
    for (const char* sub : {"/tmp", "/new", "/cur"})
        if (const int error = MakeFolder(maildir + sub, io))
            return Failed(true, error, "Unable to make the Maildir " + Quoted(maildir));

    TSource source{io, io.open(messagePath.c_str(), O_RDONLY | O_CLOEXEC, 0)};
    if (source.fd < 0)
        return Failed(false, errno, "Unable to read the stored message " + Quoted(messagePath));

    std::string name, temporary;
    int out = -1;
    // Only a name already in use is worth another try with a new name; any other error ends the
    // loop at once.
    for (int attempt = 0; attempt < 3 && out < 0; ++attempt) {
        name = NewMaildirName();
        temporary = maildir + "/tmp/" + name;
        out = host::CreateExclusive(temporary, 0600, io);
        if (out < 0 && errno != EEXIST)
            break;
    }
    const std::string writing = "Unable to write the message into the Maildir " + Quoted(maildir);
    if (out < 0)
        return Failed(true, errno, writing);

    // Every failure from here on removes the temporary file.
    const auto abandon = [&](bool maildirFault, int error, const std::string& what) {
        // The error comes in as an argument, read from errno before the close and unlink here can
        // change it. A descriptor already given up is -1 and is not closed again.
        if (out >= 0)
            io.close(out);
        io.unlink(temporary.c_str());
        return Failed(maildirFault, error, what);
    };
    TLineEndFilter filter;
    std::vector<char> piece(kPiece);
    std::string converted;
    // One byte more than a piece, for a CR held back from the piece before.
    converted.reserve(kPiece + 1);
    int64_t size = 0;
    for (bool end = false; !end;) {
        const ssize_t got = ReadPiece(source.fd, piece.data(), piece.size());
        if (got < 0)
            return abandon(false, errno, "Unable to read the stored message " + Quoted(messagePath));
        converted.clear();
        // The end still makes one pass through the write below, so that a CR held from the last
        // piece is not lost.
        end = got == 0;
        if (end)
            filter.Finish(converted);
        else
            filter.Feed(std::string_view(piece.data(), size_t(got)), converted);
        if (!host::WriteAll(out, converted, io))
            return abandon(true, errno, writing);
        // Counts converted bytes, so "a\r\n" adds 2, not 3.
        size += int64_t(converted.size());
    }
    // The stored message is read: closed now, outside the span in which a
    // stop delivers it twice.
    io.close(source.fd);
    source.fd = -1;
    // The content must be on disk before the rename, or a crash could leave a name in new/ with an
    // incomplete message behind it.
    if (io.fsync(out) != 0)
        return abandon(true, errno, writing);
    const int closing = out;
    // Cleared before the close, so that abandon does not close the same number a second time if
    // this close fails.
    out = -1;
    if (io.close(closing) != 0)
        return abandon(true, errno, writing);

    const std::string delivered = maildir + "/new/" + name;
    if (io.renameNoReplace(temporary.c_str(), delivered.c_str()) != 0)
        return abandon(true, errno, "Unable to move the message into " + Quoted(maildir + "/new"));
    if (!host::SyncFolder(maildir + "/new", io)) {
        // Not durable, so not delivered: taken back, else the next try would
        // deliver it a second time.
        const int error = errno;
        io.unlink(delivered.c_str());
        return Failed(true, error, "Unable to make the message durable in " + Quoted(maildir + "/new"));
    }
    TMaildirDelivery outcome;
    outcome.Delivered = true;
    outcome.Path = delivered;
    outcome.Size = size;
    return outcome;
}

}  // namespace fervane::store
