#pragma once

#include <cstdint>
#include <string>

namespace fervane::smtp {

// A regular file read in blocks, for content that must never be held whole in
// memory (stored messages, attachments). Closed by its destructor. Reads go by
// position (no seek of the descriptor), so one open serves several passes:
// a scan of the header, of the 8-bit bytes, and the content itself.
class TBlockFile {
public:
    TBlockFile() = default;
    ~TBlockFile();
    TBlockFile(const TBlockFile&) = delete;
    TBlockFile& operator=(const TBlockFile&) = delete;
    TBlockFile(TBlockFile&& other) noexcept;
    TBlockFile& operator=(TBlockFile&& other) noexcept;

    // Opens a regular file for reading; false (with nothing open) otherwise.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The size when opened (fstat).
    std::uint64_t Size() const { return size_; }
    // Tells one open from another (0 when closed); kept across a move.
    std::uint64_t Id() const { return id_; }

    // Reads up to `capacity` bytes from the current position and moves it on,
    // fewer only at the end of the file. The end is the size when opened: a
    // file grown since is read only that far. Returns the count (0 at the end) or
    // -1 on a read error.
    long long Read(char* buffer, std::size_t capacity);
    // Reads as Read does, but at `offset`; the current position stays. A
    // small file read whole at once is kept, and later passes read the copy.
    long long ReadAt(std::uint64_t offset, char* buffer, std::size_t capacity) const;
    // The next Read starts at the beginning again.
    void Rewind() { position_ = 0; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t id_ = 0;
    mutable std::string whole_;  // the whole file once read so, when small
};

}  // namespace fervane::smtp
