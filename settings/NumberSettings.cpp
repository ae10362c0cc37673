/*
 * Reads integer settings with a range check and reports unusable values once. Both public readers
 * share ReadChecked, which tells a missing key, a good number and a refused text apart and passes
 * the last to ReportSettingsProblem. That function keeps the reporter and the texts already
 * reported in one state behind a mutex.
 */
#include "settings/NumberSettings.h"

#include "support/host/IniDocument.h"
#include "support/host/IniFile.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace fervane::settings {
namespace {

struct TReporting {
    std::mutex lock;
    TSettingsReporter reporter;
    std::set<std::string> reported;
};

TReporting& State()
{
    static TReporting state;
    return state;
}

// Whether a key that is set holds a number within the range, read with the
// profile file's integer rules.
template <class Reader>
bool StoredInRange(const Reader& ini, std::string_view section, std::string_view key, TNumberRange range,
                   std::int32_t& value)
{
    // Defaults just outside the range: a text that is no number gives one
    // of them, so the two reads differ; a number gives itself twice.
    value = ini.ReadInteger(section, key, range.low - 1);
    // For kPortRange the defaults are 0 and 65536: "sixty" gives 0 and then 65536 and is refused,
    // while "70000" gives itself twice but fails Holds. A range must stop short of the int32
    // limits, or low - 1 or high + 1 would overflow.
    return value == ini.ReadInteger(section, key, range.high + 1) && range.Holds(value);
}

template <class Reader>
std::int32_t ReadChecked(const Reader& ini, std::string_view section, std::string_view key, std::int32_t fallback,
                         TNumberRange range)
{
    const std::string text = ini.ReadString(section, key, "");
    if (text.empty())
        return fallback;  // not set
    std::int32_t value = 0;
    if (StoredInRange(ini, section, key, range, value))
        return value;
    const std::string where = ini.FileName().empty() ? std::string() : " in " + ini.FileName();
    ReportSettingsProblem("Settings: \"" + std::string(key) + "\" of [" + std::string(section) + "]" + where +
                          " is \"" + text + "\", not a number from " + std::to_string(range.low) + " to " +
                          std::to_string(range.high) + "; " + std::to_string(fallback) + " is used.");
    return fallback;
}

}  // namespace

std::int32_t ReadNumberSetting(const host::IniDocument& doc, std::string_view section, std::string_view key,
                               std::int32_t fallback, TNumberRange range)
{
    return ReadChecked(doc, section, key, fallback, range);
}

std::int32_t ReadNumberSetting(const host::IniFile& ini, std::string_view section, std::string_view key,
                               std::int32_t fallback, TNumberRange range)
{
    return ReadChecked(ini, section, key, fallback, range);
}

bool NumberSettingRefused(const host::IniDocument& doc, std::string_view section, std::string_view key,
                          TNumberRange range)
{
    std::int32_t value = 0;
    // An empty value counts as not set, as in ReadChecked, so it is not refused.
    return !doc.ReadString(section, key, "").empty() && !StoredInRange(doc, section, key, range, value);
}

void SetSettingsReporter(TSettingsReporter reporter)
{
    TReporting& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.reporter = std::move(reporter);
    // A new reporter has seen nothing yet, so earlier problems are reported to it again when they
    // recur.
    state.reported.clear();
}

void ReportSettingsProblem(const std::string& text)
{
    TReporting& state = State();
    TSettingsReporter reporter;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        if (!state.reported.insert(text).second)
            return;
        // Copied so that the call below runs without the lock; a reporter may then report a
        // problem or set another reporter itself.
        reporter = state.reporter;
    }
    if (reporter)
        reporter(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace fervane::settings
