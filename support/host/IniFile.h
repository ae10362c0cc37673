#pragma once

#include "support/host/Files.h"
#include "support/host/IniDocument.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <string_view>
#include <utility>
#include <vector>

// A profile file of the INI kind with the semantics the settings rely on.
// Nothing is cached: every read parses the file as it is on disk now, and
// every write reaches the disk before it returns. A write replaces the file
// atomically (temporary file in the same folder, fsync, rename, fsync of the
// folder), so a crash leaves either the old or the new file; the file is
// created with mode 0600 because it holds passwords.
namespace fervane::host {

class IniFile {
public:
    // The longest text a string read returns.
    static constexpr std::size_t kMaxRead = IniDocument::kMaxRead;

    // Points at which a write can be interrupted by a test.
    enum class WriteStage { TempWritten, BeforeRename, Renamed };
    // Called at each stage; returning false makes the write fail there.
    using FaultHook = std::function<bool(WriteStage)>;

    // Writes go through `io` (the process-wide table by default).
    explicit IniFile(std::string fileName, const TIoTable& io = Io());

    const std::string& FileName() const { return fileName_; }

    // 0 when the file can be read or is not there, else why it cannot be
    // read (an errno): such a file is never written over (see Update).
    int ReadError() const;

    // A missing key gives the default; a string read is cut at kMaxRead
    // bytes (never inside a UTF-8 sequence).
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // Decimal; "0x"/"0X" + hexadecimal when the value is longer than two
    // characters; anything that is not a 32-bit number gives the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;
    // Read as an integer: non-zero is true, no number gives the default.
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Every section name in file order (no limit on their number or length).
    std::vector<std::string> ReadSections() const;
    // The key names of one section, in file order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
    // Every "<name> N" in the order of N, gaps passed over, empty values
    // left out, read in one pass over the file; each entry cut like ReadString.
    std::vector<std::string> ReadNumberedList(std::string_view section, std::string_view name) const;
    // The whole file as it is now (a missing file is empty).
    IniDocument Load() const;

    // Writes return false when the file cannot be written or a name or value
    // holds a line break or NUL; LastError() then names the file.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);
    bool DeleteKey(std::string_view section, std::string_view key);
    bool EraseSection(std::string_view section);
    // Writes the list anew: entries 0..n-1, keys from n upward removed.
    bool WriteNumberedList(std::string_view section, std::string_view name, const std::vector<std::string>& entries);
    // Many edits, one rewrite: `edit` changes the document read from disk,
    // which is then written once. `edit` returns false to write nothing.
    bool Update(const std::function<bool(IniDocument&)>& edit);

    // Removes temporary files that a write interrupted by a crash left in the
    // file's folder. Only one program writes the file, so call it once at start.
    void RemoveStaleTemporaries() const;

    const std::string& LastError() const { return lastError_; }
    void SetFaultHook(FaultHook hook) { faultHook_ = std::move(hook); }

private:
    bool Save(const IniDocument& doc);
    bool Fail(const std::string& why);
    // The file as it is on disk now. The parsed text is kept together with
    // the file's identity (device, inode, size, change times) and parsed
    // again whenever any of them differs, so every read still sees every
    // write, ours (a new inode each time) and other programs', without
    // parsing an unchanged file again for each key.
    const IniDocument& Current() const;

    struct Parsed {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        IniDocument doc;
    };
    mutable std::optional<Parsed> parsed_;

    const TIoTable* io_;
    std::string fileName_;
    std::string lastError_;
    FaultHook faultHook_;
};

}  // namespace fervane::host
