#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The program's version data: named strings ("ProductName",
// "LegalCopyright", ...) under a translation, and the four-part file version.
// The data is compiled in; tests install a record of their own to reach the
// "Unknown" answers.
namespace fervane::support {

struct TVersionRecord {
    struct Translation {
        std::uint16_t language = 0;
        std::uint16_t codePage = 0;
    };
    struct FixedInfo {
        std::uint16_t major = 0, minor = 0, release = 0, build = 0;
    };
    std::optional<Translation> translation;
    // Strings by query path: "StringFileInfo\040904E4\ProductName".
    std::map<std::string, std::string> strings;
    std::optional<FixedInfo> fixed;
};

// Reads the version data once (start-up); later calls change nothing.
void InitVersionInfo();
// Replaces the version data; none means the program has no version data.
void SetVersionRecord(std::optional<TVersionRecord> record);
// The record built from the compiled-in version.
TVersionRecord BuiltInVersionRecord();

// The string `name` of the version data, or "Unknown".
std::string VersionInfoString(const std::string& name);
// Kind 0: "major.minor.release.build"; any other kind: "major.minor";
// "Unknown" without version data.
std::string FileVersionText(int kind);

}  // namespace fervane::support
