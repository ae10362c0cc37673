#pragma once

#include <cstdint>
#include <string>

namespace fervane::smtp {

// A regular file read in blocks, for content that must never be held whole in
// memory (stored messages, attachments). Closed by its destructor.
class TBlockFile {
public:
    TBlockFile() = default;
    ~TBlockFile();
    TBlockFile(const TBlockFile&) = delete;
    TBlockFile& operator=(const TBlockFile&) = delete;

    // Opens a regular file for reading; false (with nothing open) otherwise.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    std::uint64_t Size() const { return size_; }

    // Reads up to `capacity` bytes, fewer only at the end of the file. Returns
    // the count (0 at the end) or -1 on a read error.
    long long Read(char* buffer, std::size_t capacity);

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace fervane::smtp
