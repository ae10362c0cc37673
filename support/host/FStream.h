#pragma once

#include "support/host/Files.h"

#include <cstdint>
#include <string>
#include <string_view>

// The file stream of every log file.
namespace fervane::host {

// A stream over one file descriptor (-1 when none). How the descriptor comes
// to be open is left to the derived stream (MakeSureOpen).
class THStream {
public:
    enum Origin { FromBeginning, FromCurrent, FromEnd };

    // `io` carries the opens and closes (the process-wide table by default).
    explicit THStream(const TIoTable& io = Io()) : FIo(io) {}
    THStream(const THStream&) = delete;
    THStream& operator=(const THStream&) = delete;
    virtual ~THStream();

    // Bytes transferred; a failed transfer counts as 0.
    virtual int64_t Read(void* buffer, int64_t count);
    virtual int64_t Write(const void* buffer, int64_t count);
    int64_t Write(std::string_view text) { return Write(text.data(), int64_t(text.size())); }

    // The new position, -1 when the file cannot be opened or sought.
    virtual int64_t Seek(int64_t offset, Origin origin);

    // The file's size (-1 when it cannot be opened); the position stays.
    int64_t Size();

    // Cuts or extends the file to `size` and positions the stream there.
    bool SetSize(int64_t size);

    int Handle() const { return FHandle; }

protected:
    // Opens the file when no descriptor is held. False (with a reason kept by
    // the derived stream) when it cannot.
    virtual bool MakeSureOpen() = 0;
    void CloseHandle();

    const TIoTable& FIo;
    int FHandle = -1;
};

// A log file stream: the file is opened for each read or write and closed
// right after it, and every write goes to the end of the file as it is at that
// moment, so another program may read, rotate or extend the log between two
// records. Creating it does not touch the file.
class TFStream : public THStream {
public:
    explicit TFStream(std::string path, const TIoTable& io = Io());
    ~TFStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    using THStream::Write;
    // Opens the file if needed and keeps it open until the next read or write.
    int64_t Seek(int64_t offset, Origin origin) override;

    // Lets go of the descriptor now (a Seek keeps it until the next transfer).
    void Close() { CloseHandle(); }

    // While on, the descriptor opened for a write stays open for the writes
    // after it (each still lands at the end of the file) until Close: a log
    // written many times in a row costs one write per record. Another program
    // may still extend the file meanwhile; one that renames or deletes it
    // sees the records up to the Close go to the file as it was opened.
    void KeepOpen(bool on) { FKeepOpen = on; }

    const std::string& Path() const { return FPath; }
    // "Unable to create file." or "Unable to open file." after a failure.
    const std::string& LastError() const { return FLastError; }

protected:
    bool MakeSureOpen() override;

private:
    std::string FPath;
    int FMode;
    int64_t FPosition = 0;
    bool FKeepOpen = false;
    std::string FLastError;
};

}  // namespace fervane::host
