#pragma once

#include "settings/NumberSettings.h"
#include "settings/TlsMode.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fervane::host {
class IniDocument;
class IniFile;
}  // namespace fervane::host
namespace fervane::settings {
enum class TDeliverTo;
}

// One setting as a row of a table: its key, how it is stored, the value a
// missing key gives, the member of the settings value that holds it, and the
// check of a value the user entered. Load, save, the checks and the dialogs
// all walk the rows, so a setting is added by adding its row.
namespace fervane::settings {

enum class TSettingKind {
    Text,      // as written after the "="
    Number,    // decimal or "0x" hexadecimal within the row's range
    Flag,      // "1" or "0"
    Security,  // None, STLS / STARTTLS, TLS; stored only when not the default
    Password,  // in the keyring or scrambled in the file, plain text in memory
    List,      // numbered keys: "<key> 0", "<key> 1", ...
    DeliverTo, // SMTP or IMAP; a stored value naming neither is kept as written
};

// The pages of the setup dialog, where a failed check sends the user.
enum class TSetupPage { tstMain, tstPOP3, tstAdvanced, tstAbout };

// The text of a problem: its key in the language file and its own wording,
// with what its "%s" name in order: the value at fault (when set) and the
// reason (when given, a text of the language file as well).
struct TProblemText {
    const char* langKey;
    const char* text;
    std::optional<std::string> value = {};
    const char* reasonKey = nullptr;
    const char* reason = nullptr;
};
// The problem in the user's language, its parts filled in.
std::string ProblemWords(const TProblemText& problem);

template <class S>
struct TSettingRow {
    using Member = std::variant<std::string S::*, std::int32_t S::*, bool S::*, TTlsMode S::*,
                                std::vector<std::string> S::*, TDeliverTo S::*>;

    const char* key;
    TSettingKind kind;
    // A Number may live in a text member: a field keeps what the user
    // typed, so that its check can refuse it.
    Member member;
    // The value of a missing key, as the file would hold it.
    const char* fallback = "";
    TNumberRange range{INT32_MIN + 1, INT32_MAX - 1};
    // A number whose default depends on other values (a port follows the
    // security); reads at the moment of use pass the values read so far.
    std::int32_t (*fallbackOf)(const S&) = nullptr;
    // Text and Password: erased when empty instead of written empty.
    bool optional = false;
    // Text, Number and DeliverTo: written only when the value differs from
    // the one a missing key gives, so that a section that never used the
    // setting keeps its keys as they were. (Security always works so.)
    bool omitDefault = false;
    // Security: the SMTP spelling of STARTTLS.
    bool smtp = false;
    // The check of an entered value: its problem, or nothing.
    std::optional<TProblemText> (*check)(const S&) = nullptr;
    // Where a failed check sends the user (the field keeps what was typed).
    TSetupPage page = TSetupPage::tstMain;
    const char* control = "";
    // For the configuration reference: what the key means, and the form of
    // its values where the kind does not tell (a Text row).
    const char* help = "";
    const char* values = "";
};

// What a missing key gives when rows are read: the row's default (a load),
// or the value held now (a read at the moment of use).
enum class TMissingKey { Default, Current };

// The value of one row as text (a number as held, a flag "1"/"0", the
// security as stored) and back; lists are joined by line breaks.
template <class S>
std::string RowText(const TSettingRow<S>& row, const S& values);
// A number held in a number member that the text does not give is the
// row's default.
template <class S>
void SetRowText(const TSettingRow<S>& row, S& values, const std::string& text);
template <class S>
bool RowFlag(const TSettingRow<S>& row, const S& values);
template <class S>
void SetRowFlag(const TSettingRow<S>& row, S& values, bool on);
// The number a Number row holds; none for a text that is no number.
template <class S>
std::optional<std::int32_t> RowNumber(const TSettingRow<S>& row, const S& values);
// The number a missing key gives, given the other values.
template <class S>
std::int32_t RowFallbackNumber(const TSettingRow<S>& row, const S& values);

// Reads the rows of `section` into `values`; the numbers last, so that a
// default that follows another value sees it.
template <class S>
void LoadRows(std::span<const TSettingRow<S>> rows, const host::IniDocument& doc, std::string_view section,
              S& values, TMissingKey missing);
// Reads one row from the file as it is now (none: nothing is read), for a
// read at the moment of use: a missing key keeps the value held, a number
// takes its default given the values read so far.
template <class S>
void ReadRowNow(const TSettingRow<S>& row, const host::IniFile* ini, std::string_view section, S& values);
// Writes the rows into `section`. A stored number that could not be used
// stays as the user wrote it unless `numbersEntered` (values the user
// confirmed); a Number whose text is no number leaves the stored value.
template <class S>
void SaveRows(std::span<const TSettingRow<S>> rows, host::IniDocument& doc, std::string_view section,
              const S& values, bool numbersEntered);
// Every failed check, taking the rows in the order of `keys`.
template <class S>
std::vector<std::pair<const TSettingRow<S>*, TProblemText>> EveryProblem(std::span<const TSettingRow<S>> rows,
                                                                       std::span<const char* const> keys,
                                                                       const S& values);
// The first failed check, taking the rows in the order of `keys`.
template <class S>
std::optional<std::pair<const TSettingRow<S>*, TProblemText>> FirstProblem(std::span<const TSettingRow<S>> rows,
                                                                        std::span<const char* const> keys,
                                                                        const S& values);
// The values of an empty file.
template <class S>
S DefaultsOf(std::span<const TSettingRow<S>> rows);
// The row of `key`; none for a key the table does not hold.
template <class S>
const TSettingRow<S>* FindRow(std::span<const TSettingRow<S>> rows, std::string_view key);

}  // namespace fervane::settings


