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
// The object holds the file parsed once: a read outside a phase looks at the
// file's identity (one stat) and parses it again only when it changed; within
// a phase (BeginPhase .. EndPhase) reads use the document as the phase found
// it, without a system call, and another program's edit is seen at the next
// phase. Every write changes the held document in place and reaches the disk
// before it returns; an edit that changes nothing writes nothing. Before a
// write the file's identity is checked, so another program's edit is parsed
// first and never written over. A write replaces the file atomically
// (temporary file in the same folder, fsync, rename, fsync of the folder), so
// a crash leaves either the old or the new file; the file is created with
// mode 0600 because it holds passwords.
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
    // The same without a copy: valid until the next write or the next read
    // outside a phase.
    const IniDocument& Document() const;

    // A phase of many reads and writes (a delivery phase over every mailbox):
    // the file is looked at once when it begins, and reads within it use the
    // document held then (with this object's own writes). Phases nest; the
    // end of each writes what was left for it (see TWrite).
    // EndPhase: false when what was left for it could not be written
    // (LastError() says why).
    void BeginPhase();
    bool EndPhase();

    // Writes return false when the file cannot be written or a name or value
    // holds a line break or NUL; LastError() then names the file.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);
    bool DeleteKey(std::string_view section, std::string_view key);
    bool EraseSection(std::string_view section);
    // Writes the list anew: entries 0..n-1, keys from n upward removed.
    bool WriteNumberedList(std::string_view section, std::string_view name, const std::vector<std::string>& entries);
    // Many edits, one rewrite: `edit` changes the document as the file holds
    // it now, which is then written once, unless the edits changed nothing.
    // `edit` returns false to write nothing. A write that fails leaves the
    // held document as the file still is (it is read again).
    // Within a phase, TWrite::AtPhaseEnd keeps the changed document for one
    // write when the phase ends (or with the next write that cannot wait):
    // for edits that nothing depends on before then, whose loss at a crash
    // costs nothing but their being made again. A write that fails then, or
    // another program's edit seen first, gives them up. `written` runs once
    // the edit is on disk (never when it is given up): a record kept until
    // then is let go there.
    enum class TWrite { Now, AtPhaseEnd };
    bool Update(const std::function<bool(IniDocument&)>& edit, TWrite when = TWrite::Now,
                std::function<void()> written = {});
    // Edits left for the phase's end not written yet.
    bool Pending() const { return pending_; }

    // Removes temporary files that a write interrupted by a crash left in the
    // file's folder. Only one program writes the file, so call it once at start.
    void RemoveStaleTemporaries() const;

    const std::string& LastError() const { return lastError_; }
    void SetFaultHook(FaultHook hook) { faultHook_ = std::move(hook); }

private:
    // Writes the held document `doc` to the file; a failure forgets it.
    bool Save(const IniDocument& doc);
    bool WriteFile(const IniDocument& doc);
    bool Fail(const std::string& why);
    // The held document; within a phase as it is, else after Refresh.
    const IniDocument& Current() const;
    // The parsed text is kept together with the file's identity (device,
    // inode, size, change times) and parsed again whenever any of them
    // differs, so a read still sees every write, ours and other programs',
    // without parsing an unchanged file again for each key.
    void Refresh() const;

    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };
    static bool Look(const std::string& path, Identity& identity);
    struct Held {
        bool present = false;  // false: no file (an empty document)
        int readError = 0;     // the file is there but cannot be read
        Identity identity;
        IniDocument doc;
    };
    mutable std::optional<Held> held_;
    // The held document and its pending edits given up: read again next time.
    void Forget() const;
    int phases_ = 0;
    mutable bool pending_ = false;
    mutable std::vector<std::function<void()>> afterWrite_;  // of the pending edits

    const TIoTable* io_;
    std::string fileName_;
    std::string lastError_;
    FaultHook faultHook_;
};

// BeginPhase .. EndPhase for a scope; nothing without a file.
class TIniPhase {
public:
    explicit TIniPhase(IniFile* ini) : ini_(ini)
    {
        if (ini_)
            ini_->BeginPhase();
    }
    ~TIniPhase() { End(); }
    // Ends the phase before the scope does: false when its write failed.
    bool End()
    {
        IniFile* ini = ini_;
        ini_ = nullptr;
        return !ini || ini->EndPhase();
    }
    TIniPhase(const TIniPhase&) = delete;
    TIniPhase& operator=(const TIniPhase&) = delete;

private:
    IniFile* ini_;
};

}  // namespace fervane::host
