/*
 * Serves a regular file by absolute position through one descriptor, and from memory once a small
 * file has been loaded. Read goes through ReadAt and then moves the position; ReadAt limits the
 * request to the size taken at Open, then copies from the held bytes or calls ReadFromFile. Open
 * must succeed first, else reads return -1. ReadAt is const yet may fill the held copy, so a const
 * reference is enough to trigger the load.
 */
#include "smtp/BlockFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fervane::smtp {
namespace {

// Counts successful opens across the whole process. The first one gets 1, which leaves 0 free to
// mean closed.
std::atomic<std::uint64_t> gOpens{0};

}  // namespace

TBlockFile::~TBlockFile()
{
    Close();
}

// The source ends up closed with descriptor -1, so its destructor closes nothing. A moved-from
// string has unspecified content, hence the clear.
TBlockFile::TBlockFile(TBlockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)),
      position_(std::exchange(other.position_, 0)), id_(std::exchange(other.id_, 0)),
      held_(std::move(other.held_)), isHeld_(std::exchange(other.isHeld_, false))
{
    other.held_.clear();
}

TBlockFile& TBlockFile::operator=(TBlockFile&& other) noexcept
{
    if (this != &other) {
        // The descriptor owned so far must be closed before it is overwritten, or it would leak.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
        position_ = std::exchange(other.position_, 0);
        id_ = std::exchange(other.id_, 0);
        held_ = std::move(other.held_);
        other.held_.clear();
        isHeld_ = std::exchange(other.isHeld_, false);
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
    held_.clear();
    held_.shrink_to_fit();
    isHeld_ = false;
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
    if (offset >= size_)
        return 0;
    // With size 100, offset 90 and capacity 64 this gives 10, even if the file has grown since.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size_ - offset));
    if (!isHeld_ && size_ <= kHeldBytes) {
        std::string whole(static_cast<std::size_t>(size_), '\0');
        const long long n = ReadFromFile(0, whole.data(), whole.size());
        if (n < 0)
            return -1;
        // A file cut short since Open yields fewer bytes than size_; offsets beyond them then read
        // as the end.
        whole.resize(static_cast<std::size_t>(n));
        held_ = std::move(whole);
        isHeld_ = true;
    }
    if (isHeld_) {
        if (offset >= held_.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(wanted, held_.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, held_.data() + offset, n);
        return static_cast<long long>(n);
    }
    return ReadFromFile(offset, buffer, wanted);
}

long long TBlockFile::ReadFromFile(std::uint64_t offset, char* buffer, std::size_t capacity) const
{
    std::size_t done = 0;
    while (done < capacity) {
        // pread may return less than asked, so the loop goes on from what is done.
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
    return static_cast<long long>(done);
}

}  // namespace fervane::smtp
