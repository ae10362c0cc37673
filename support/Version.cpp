/*
 * Builds the program's version record from compile-time numbers and answers queries for its named
 * strings and its four-part number. One process-wide state holds the record: the first query fills
 * it through InitVersionInfo when start-up has not, and a record installed with SetVersionRecord
 * takes its place from then on. Queries answer "Unknown" when the part they need is absent.
 */
#include "support/Version.h"

#include <cstdio>

#ifndef FERVANE_VERSION_MAJOR
// Each part falls back to 0 on its own, so a build that defines none of them reports 0.0.0.0.
#define FERVANE_VERSION_MAJOR 0
#endif
#ifndef FERVANE_VERSION_MINOR
#define FERVANE_VERSION_MINOR 0
#endif
#ifndef FERVANE_VERSION_PATCH
#define FERVANE_VERSION_PATCH 0
#endif
#ifndef FERVANE_VERSION_TWEAK
#define FERVANE_VERSION_TWEAK 0
#endif

namespace fervane::support {
namespace {

constexpr std::uint16_t kLanguage = 0x0409;  // English (United States)
constexpr std::uint16_t kCodePage = 0xFDE9;  // UTF-8

// The flag is separate from the record because an empty record is a valid state: it means there is
// no version data, not that loading is still due.
struct TVersionState {
    bool initialised = false;
    std::optional<TVersionRecord> record;
};

TVersionState& State()
{
    static TVersionState state;
    return state;
}

const std::optional<TVersionRecord>& Record()
{
    // Loads on first use, so a query made before start-up has called InitVersionInfo still sees
    // the built-in record.
    InitVersionInfo();
    return State().record;
}

std::string TranslationDigits(const TVersionRecord::Translation& t)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04X%04X", t.language, t.codePage);
    return digits;
}

}  // namespace

TVersionRecord BuiltInVersionRecord()
{
    TVersionRecord record;
    record.translation = TVersionRecord::Translation{kLanguage, kCodePage};
    record.fixed = TVersionRecord::FixedInfo{FERVANE_VERSION_MAJOR, FERVANE_VERSION_MINOR,
                                            FERVANE_VERSION_PATCH, FERVANE_VERSION_TWEAK};
    // With 0x0409 and 0xFDE9 the prefix is "StringFileInfo\0409FDE9\". VersionInfoString rebuilds
    // this path from the record's translation, so the two layouts must change together.
    std::string block = "StringFileInfo\\" + TranslationDigits(*record.translation) + "\\";
    std::string version = std::to_string(FERVANE_VERSION_MAJOR) + "." + std::to_string(FERVANE_VERSION_MINOR) +
                          "." + std::to_string(FERVANE_VERSION_PATCH) + "." +
                          std::to_string(FERVANE_VERSION_TWEAK);
    record.strings[block + "ProductName"] = "Fervane";
    record.strings[block + "FileDescription"] = "POP3 to SMTP mail forwarding agent";
    record.strings[block + "LegalCopyright"] = "Copyright (C) 2026 The Fervane developers";
    record.strings[block + "FileVersion"] = version;
    record.strings[block + "ProductVersion"] = version;
    record.strings[block + "InternalName"] = "fervane";
    record.strings[block + "OriginalFilename"] = "fervane";
    return record;
}

void InitVersionInfo()
{
    TVersionState& state = State();
    if (state.initialised)
        return;
    state.record = BuiltInVersionRecord();
    state.initialised = true;
}

void SetVersionRecord(std::optional<TVersionRecord> record)
{
    State().record = std::move(record);
    // Set even for an empty record; otherwise the next query would load the built-in data over it.
    State().initialised = true;
}

std::string VersionInfoString(const std::string& name)
{
    const auto& record = Record();
    if (!record)
        return "Unknown";
    // Without a translation table the digits are left out, and the query
    // below then finds nothing.
    std::string digits = record->translation ? TranslationDigits(*record->translation) : std::string();
    auto found = record->strings.find("StringFileInfo\\" + digits + "\\" + name);
    return found == record->strings.end() ? "Unknown" : found->second;
}

std::string FileVersionText(int kind)
{
    const auto& record = Record();
    if (!record || !record->fixed)
        return "Unknown";
    const auto& f = *record->fixed;
    if (kind == 0)
        return std::to_string(f.major) + "." + std::to_string(f.minor) + "." + std::to_string(f.release) + "." +
               std::to_string(f.build);
    return std::to_string(f.major) + "." + std::to_string(f.minor);
}

}  // namespace fervane::support
