#pragma once

#include <cstdint>
#include <string>

namespace fervane::smtp {

// A regular file read in blocks, for content that must never be held whole in
// memory (stored messages, attachments). Closed by its destructor. Reads go by
// position (no seek of the descriptor), so one open serves several passes:
// a scan of the header, of the 8-bit bytes, and the content itself. The file
// ends where it ended when opened (its size then), so the end costs no read of
// its own; a file of up to kHeldBytes is read once, at its first read, and
// every pass after that is served from memory.
class TBlockFile {
public:
    static constexpr std::uint64_t kHeldBytes = 64 * 1024;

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
    // fewer only at the end of the file (or where it was cut short). Returns the count (0 at the end) or
    // -1 on a read error.
    long long Read(char* buffer, std::size_t capacity);
    // Reads as Read does, but at `offset`; the current position stays.
    long long ReadAt(std::uint64_t offset, char* buffer, std::size_t capacity) const;
    // The next Read starts at the beginning again.
    void Rewind() { position_ = 0; }

private:
    long long ReadFromFile(std::uint64_t offset, char* buffer, std::size_t capacity) const;

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t id_ = 0;
    mutable std::string held_;  // the whole file once read, when it is small
    mutable bool isHeld_ = false;
};

}  // namespace fervane::smtp
