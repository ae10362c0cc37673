#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The text of a profile file held as lines, so that edits keep every other
// line (comments, blank lines, unknown keys) where it stood. Section and key
// names compare without regard to ASCII letter case; values lose the blanks
// around them when read. The first of two equal sections or keys counts.
namespace fervane::host {

class IniDocument {
public:
    static IniDocument Parse(std::string_view text);
    std::string Serialize() const;

    // The value of a key, uncut; false when the key is missing.
    bool Find(std::string_view section, std::string_view key, std::string& value) const;
    // The same, with the value exactly as it stands after the "=" (blanks
    // kept): for values such as passwords, where every character counts.
    bool FindRaw(std::string_view section, std::string_view key, std::string& value) const;
    bool SectionExists(std::string_view section) const;
    // Section names in file order, each name once.
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(std::string_view section) const;
    std::vector<std::pair<std::string, std::string>> SectionValues(std::string_view section) const;
    // The values of every key "<name> N" (N decimal without leading zeros),
    // in the order of N, gaps passed over; empty values are no entries.
    std::vector<std::string> NumberedList(std::string_view section, std::string_view name) const;

    // Reads with the profile file's value forms (see IniFile): strings cut
    // at 1023 bytes, integers decimal or "0x" hexadecimal, Booleans as
    // integers; a missing key or a value that does not convert gives the default.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
    std::vector<std::string> ReadNumberedList(std::string_view section, std::string_view name) const;

    // The text a string read gives for a stored value.
    static std::string CutRead(std::string text);
    static constexpr std::size_t kMaxRead = 1023;

    // Edits. A name or value that fails the Valid* tests is not applied and
    // marks the document refused, so that the writer stores nothing of it.
    // Sets a key; a missing section is appended at the end of the file, a
    // missing key after the last key of its section.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    bool EraseKey(std::string_view section, std::string_view key);
    bool EraseSection(std::string_view section);
    // Writes "<name> 0" .. "<name> n-1" in place of every "<name> N" the
    // section held, so the stored list reads back as exactly `entries`.
    // Linear in the size of the section.
    void SetNumberedList(std::string_view section, std::string_view name,
                         const std::vector<std::string>& entries);

    // Whether a name or value can be stored without changing the file's
    // structure (no line breaks, no NUL; names not empty, keys without "=").
    static bool ValidSection(std::string_view section);
    static bool ValidKey(std::string_view key);
    static bool ValidValue(std::string_view value);
    bool Refused() const { return refused_; }

    // Moves on with every edit that changes the text (a Set of the value a
    // key already has, an erasure of nothing, a list written as it stands
    // change nothing) and with every assignment to the document, so that a
    // writer can tell an edit that changed nothing without comparing texts.
    std::uint64_t Generation() const { return generation_.count; }

    // The file the text was read from, for messages about its values (empty
    // for a text parsed from elsewhere).
    const std::string& FileName() const { return fileName_; }
    void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        Kind kind = Kind::Other;
        std::string text;   // the line as it stands in the file
        std::string name;   // section or key name, trimmed
        std::string value;  // key value, trimmed
    };
    struct Section {
        Line header;
        std::vector<Line> body;  // every line up to the next section
    };

    const Section* FindSection(std::string_view section) const;
    Section* FindSection(std::string_view section);
    Section& AddSection(std::string_view section);
    // The first line of the key in the section, or none.
    const Line* FindKey(std::string_view section, std::string_view key) const;
    void RebuildIndex();
    static Line KeyLine(std::string_view key, std::string_view value);
    // Where a new key of the section goes: after its last key line.
    static std::size_t InsertPoint(const Section& section);

    // Copied with the document; an assignment always gives a count that
    // neither document had.
    struct TGeneration {
        std::uint64_t count = 0;
        TGeneration() = default;
        TGeneration(const TGeneration&) = default;
        TGeneration& operator=(const TGeneration& other)
        {
            count = (count > other.count ? count : other.count) + 1;
            return *this;
        }
    };
    void Changed() { ++generation_.count; }

    std::vector<Line> preamble_;  // lines before the first section
    std::vector<Section> sections_;
    // Lower-case name -> index of the first section of that name, so that a
    // file with many mailboxes is not searched line by line for each key.
    std::unordered_map<std::string, std::size_t> index_;
    bool refused_ = false;
    bool byteOrderMark_ = false;
    std::string fileName_;  // a file saved by an editor that marks UTF-8 keeps its mark
    TGeneration generation_;
};

}  // namespace fervane::host
