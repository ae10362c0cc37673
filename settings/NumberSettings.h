#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fervane::host {
class IniDocument;
class IniFile;
}

// The numeric keys of the configuration and the values each may take. A
// stored value outside them (a port of 0 or 65536, a time-out of "sixty")
// is never used: the setting takes its default, the problem is reported
// once, naming key and file, and the file keeps what the user wrote until
// the user saves a value of their own.
namespace fervane::settings {

struct TNumberRange {
    std::int32_t low;
    std::int32_t high;
    bool Holds(std::int32_t value) const { return value >= low && value <= high; }
};

inline constexpr TNumberRange kPortRange{1, 65535};
inline constexpr TNumberRange kTimeoutRange{1, 600};       // seconds
inline constexpr TNumberRange kIntervalRange{1, 360};      // minutes
inline constexpr TNumberRange kSizeLimitRange{10, 51200};  // units of 1024 bytes

// The number `key` holds (decimal, or "0x" hexadecimal) when `range` holds
// it; `fallback` for a missing or empty key, and for a value that is no
// number or lies outside, which is then reported.
std::int32_t ReadNumberSetting(const host::IniDocument& doc, std::string_view section, std::string_view key,
                               std::int32_t fallback, TNumberRange range);
// The same read from the file as it is now.
std::int32_t ReadNumberSetting(const host::IniFile& ini, std::string_view section, std::string_view key,
                               std::int32_t fallback, TNumberRange range);
// Whether the key is there with a value ReadNumberSetting refuses.
bool NumberSettingRefused(const host::IniDocument& doc, std::string_view section, std::string_view key,
                          TNumberRange range);

// Where problems with stored settings go: the program's log (headless, it
// is printed); without a reporter, standard error. Each text is reported
// once per reporter, however often the settings are read again.
using TSettingsReporter = std::function<void(const std::string&)>;
void SetSettingsReporter(TSettingsReporter reporter);
void ReportSettingsProblem(const std::string& text);

}  // namespace fervane::settings
