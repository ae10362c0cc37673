/*
 * Reads and writes files through a descriptor that the base stream uses and the derived one opens
 * on demand. MakeSureOpen is the link between them: the base's seeks call it, and so do the
 * derived reads and writes before handing the transfer to the base. A transfer normally closes the
 * descriptor again, while a seek leaves it open for the transfer that follows.
 */
#include "support/host/FStream.h"

#include "support/host/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fervane::host {
namespace {

int Whence(THStream::Origin origin)
{
    switch (origin) {
    case THStream::FromBeginning:
        return SEEK_SET;
    case THStream::FromCurrent:
        return SEEK_CUR;
    case THStream::FromEnd:
        return SEEK_END;
    }
    return SEEK_SET;
}

}  // namespace

THStream::~THStream()
{
    // Closes through FIo, a reference, so the table must outlive the stream.
    CloseHandle();
}

void THStream::CloseHandle()
{
    if (FHandle >= 0)
        FIo.close(FHandle);
    FHandle = -1;
}

int64_t THStream::Read(void* buffer, int64_t count)
{
    if (FHandle < 0 || count <= 0)
        return 0;
    ssize_t got;
    do
        got = ::read(FHandle, buffer, size_t(count));
    while (got < 0 && errno == EINTR);
    // End of file and a read error look alike to the caller: both give 0.
    return got < 0 ? 0 : got;
}

int64_t THStream::Write(const void* buffer, int64_t count)
{
    if (FHandle < 0 || count <= 0)
        return 0;
    // All or nothing in the count: a failure part way gives 0 although some bytes may have reached
    // the file.
    return WriteAll(FHandle, std::string_view(static_cast<const char*>(buffer), size_t(count))) ? count : 0;
}

int64_t THStream::Seek(int64_t offset, Origin origin)
{
    if (!MakeSureOpen())
        return -1;
    return ::lseek(FHandle, off_t(offset), Whence(origin));
}

int64_t THStream::Size()
{
    const int64_t position = Seek(0, FromCurrent);
    if (position < 0)
        return -1;
    const int64_t size = Seek(0, FromEnd);
    Seek(position, FromBeginning);
    return size;
}

bool THStream::SetSize(int64_t size)
{
    if (Seek(size, FromBeginning) < 0)
        return false;
    // The Seek above has opened the descriptor that ftruncate needs, and has turned down a
    // negative size.
    return ::ftruncate(FHandle, off_t(size)) == 0;
}

TFStream::TFStream(std::string path, const TIoTable& io)
    : THStream(io),
      FPath(std::move(path)),
      // Read and write; O_APPEND makes each write land at the end even when
      // another writer extended the file after we opened it.
      FMode(O_RDWR | O_APPEND | O_CLOEXEC)
{
}

TFStream::~TFStream() = default;

bool TFStream::MakeSureOpen()
{
    if (FHandle >= 0)
        return true;
    // FMode has no O_CREAT, so a missing file is first made with mode 0600 and closed; a failure
    // here is thus told apart from one of the real open.
    if (!FileExists(FPath)) {
        const int created = FIo.open(FPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (created < 0) {
            FLastError = "Unable to create file.";
            return false;
        }
        FIo.close(created);
    }
    FHandle = FIo.open(FPath.c_str(), FMode, 0);
    if (FHandle < 0) {
        FLastError = "Unable to open file.";
        return false;
    }
    const off_t end = ::lseek(FHandle, 0, SEEK_END);
    FPosition = end < 0 ? 0 : end;
    return true;
}

int64_t TFStream::Read(void* buffer, int64_t count)
{
    // A descriptor held for writes has its position where the last one ended.
    if (FKeepOpen && FHandle >= 0) {
        const off_t position = ::lseek(FHandle, 0, SEEK_CUR);
        if (position >= 0)
            FPosition = position;
    }
    if (!MakeSureOpen())
        return 0;
    ::lseek(FHandle, off_t(FPosition), SEEK_SET);
    const int64_t got = THStream::Read(buffer, count);
    FPosition += got;
    CloseHandle();
    return got;
}

int64_t TFStream::Write(const void* buffer, int64_t count)
{
    if (!MakeSureOpen())
        return 0;
    // O_APPEND moves the offset to the end before the bytes go out, whatever an earlier Seek set.
    const int64_t written = THStream::Write(buffer, count);
    if (FKeepOpen)
        return written;  // the descriptor's own offset is the position now
    const off_t position = ::lseek(FHandle, 0, SEEK_CUR);
    if (position >= 0)
        FPosition = position;
    CloseHandle();
    return written;
}

int64_t TFStream::Seek(int64_t offset, Origin origin)
{
    const int64_t position = THStream::Seek(offset, origin);
    if (position >= 0)
        FPosition = position;
    return position;
}

}  // namespace fervane::host
