#include "smtp/BlockFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fervane::smtp {
namespace {

std::atomic<std::uint64_t> gOpens{0};

// A file up to this size, read whole by one call, is kept for the passes
// after it (header, size, content): a few messages are open at a time.
constexpr std::uint64_t kKeptWhole = 16 * 1024;

}  // namespace

TBlockFile::~TBlockFile()
{
    Close();
}

TBlockFile::TBlockFile(TBlockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)),
      position_(std::exchange(other.position_, 0)), id_(std::exchange(other.id_, 0)),
      whole_(std::exchange(other.whole_, {}))
{
}

TBlockFile& TBlockFile::operator=(TBlockFile&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
        position_ = std::exchange(other.position_, 0);
        id_ = std::exchange(other.id_, 0);
        whole_ = std::exchange(other.whole_, {});
    }
    return *this;
}

bool TBlockFile::Open(const std::string& path)
{
    Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    id_ = ++gOpens;
    return true;
}

void TBlockFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
    position_ = 0;
    id_ = 0;
    whole_.clear();
}

long long TBlockFile::Read(char* buffer, std::size_t capacity)
{
    const long long n = ReadAt(position_, buffer, capacity);
    if (n > 0)
        position_ += static_cast<std::uint64_t>(n);
    return n;
}

long long TBlockFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t capacity) const
{
    if (fd_ < 0)
        return -1;
    // The file is read as it was opened: up to its size then. Stored files
    // are complete before they are sent, so a read that reaches the size is
    // the end, and the call that would only find it costs nothing.
    if (offset >= size_)
        return 0;
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size_ - offset));
    if (whole_.size() == size_) {
        whole_.copy(buffer, capacity, static_cast<std::size_t>(offset));
        return static_cast<long long>(capacity);
    }
    const bool keep = offset == 0 && capacity == size_ && size_ <= kKeptWhole;
    std::size_t done = 0;
    while (done < capacity) {
        const ssize_t n = ::pread(fd_, buffer + done, capacity - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (keep && done == size_)
        whole_.assign(buffer, done);
    return static_cast<long long>(done);
}

}  // namespace fervane::smtp
