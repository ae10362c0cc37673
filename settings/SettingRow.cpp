/*
 * Moves the values of a settings struct between memory, text and the configuration file by walking
 * a table of rows, each naming a key, a kind and a struct member. Field turns a row's member
 * pointer into a reference, and the kind picks the conversion, often through RowText and
 * SetRowText. LoadRows reads the other kinds before the numbers, because a number's default may
 * depend on them; ReadRowNow reads a single row and leaves that order to its caller. SaveRows
 * writes back and may erase a key whose value is the default.
 */
#include "settings/SettingRow.h"

#include "settings/MailboxSettings.h"
#include "settings/DeliverTo.h"
#include "settings/KeyringPasswords.h"
#include "settings/Password.h"
#include "settings/SecuritySetting.h"
#include "settings/Settings.h"
#include "support/Language.h"
#include "support/host/Convert.h"
#include "support/host/Format.h"
#include "support/host/IniDocument.h"
#include "support/host/IniFile.h"

namespace fervane::settings {
namespace {

// T must be the exact type of the member the row points to: std::get throws
// std::bad_variant_access on another one. A row's kind and member therefore have to agree; only
// Number allows two types, string or int32.
template <class S, class T>
T& Field(const TSettingRow<S>& row, S& values)
{
    return values.*std::get<T S::*>(row.member);
}

template <class S, class T>
const T& Field(const TSettingRow<S>& row, const S& values)
{
    return values.*std::get<T S::*>(row.member);
}

// A text member gets the plain decimal form, so after a load it holds "25" however the file
// spelled the number.
template <class S>
void SetNumber(const TSettingRow<S>& row, S& values, std::int32_t value)
{
    if (std::holds_alternative<std::string S::*>(row.member))
        Field<S, std::string>(row, values) = std::to_string(value);
    else
        Field<S, std::int32_t>(row, values) = value;
}

// The row's value when its key is missing.
template <class S>
void SetDefault(const TSettingRow<S>& row, S& values)
{
    switch (row.kind) {
    // Provisional: fallbackOf is not asked, since the values it depends on may not be set yet. The
    // last pass of LoadRows replaces this number.
    case TSettingKind::Number: SetNumber(row, values, host::StrToIntDef(row.fallback, 0)); break;
    // A list takes nothing from row.fallback; its default is always empty.
    case TSettingKind::List: Field<S, std::vector<std::string>>(row, values).clear(); break;
    // The fallback takes the same path as a stored text, so a Flag row is on by default only if
    // its fallback is exactly "1".
    default: SetRowText(row, values, row.fallback); break;
    }
}

// A stored "Deliver To" that names neither way: the log says so once; the
// mailbox's check keeps it from being delivered.
void ReportUnknownChoice(const host::IniDocument& doc, std::string_view section, const char* key,
                         const std::string& text)
{
    // A document without a file name leaves the " in ..." part out of the message.
    const std::string where = doc.FileName().empty() ? std::string() : " in " + doc.FileName();
    ReportSettingsProblem("Settings: \"" + std::string(key) + "\" of [" + std::string(section) + "]" + where +
                          " is \"" + text + "\", neither SMTP nor IMAP; nothing of the mailbox is delivered "
                          "until it is one of them.");
}

// Whether the value is the one a missing key gives.
template <class S>
bool HoldsDefault(const TSettingRow<S>& row, const S& values)
{
    // Numbers are compared as numbers and against the default that the other values give now. If
    // fallbackOf returns 587, a held "587" is the default and a held "25" is not. Text that is no
    // number never counts as the default.
    if (row.kind == TSettingKind::Number) {
        const std::optional<std::int32_t> number = RowNumber(row, values);
        return number && *number == RowFallbackNumber(row, values);
    }
    // Compared after parsing, so the spelling of the fallback does not matter.
    if (row.kind == TSettingKind::DeliverTo)
        return Field<S, TDeliverTo>(row, values) == ParseDeliverTo(row.fallback);
    return RowText(row, values) == row.fallback;
}

}  // namespace

std::string ProblemWords(const TProblemText& problem)
{
    const std::string text = support::GetLangString(problem.langKey, problem.text);
    // The reason is looked up only when there is a key for it. The same test decides below how
    // many arguments Format gets, so the text needs one "%s" for each part that is set, the value
    // before the reason.
    const std::string reason = problem.reasonKey ? support::GetLangString(problem.reasonKey, problem.reason) : "";
    if (problem.value && problem.reasonKey)
        return host::Format(text, {*problem.value, reason});
    if (problem.value)
        return host::Format(text, {*problem.value});
    if (problem.reasonKey)
        return host::Format(text, {reason});
    return text;
}

// For Security, DeliverTo and plain text rows SaveRows writes this form, and the loads pass it as
// the value of a missing key. It must therefore read back through SetRowText to the same value.
template <class S>
std::string RowText(const TSettingRow<S>& row, const S& values)
{
    switch (row.kind) {
    case TSettingKind::Flag: return Field<S, bool>(row, values) ? "1" : "0";
    case TSettingKind::Security: return SecurityText(Field<S, TTlsMode>(row, values), row.smtp);
    case TSettingKind::DeliverTo: return DeliverToText(Field<S, TDeliverTo>(row, values));
    case TSettingKind::Number:
        if (std::holds_alternative<std::string S::*>(row.member))
            return Field<S, std::string>(row, values);
        return std::to_string(Field<S, std::int32_t>(row, values));
    case TSettingKind::List: {
        std::string text;
        // The lines "a" and "b" give "a\nb", with no break after the last one.
        for (const std::string& line : Field<S, std::vector<std::string>>(row, values))
            text += (text.empty() ? "" : "\n") + line;
        return text;
    }
    default: return Field<S, std::string>(row, values);
    }
}

template <class S>
void SetRowText(const TSettingRow<S>& row, S& values, const std::string& text)
{
    switch (row.kind) {
    // Anything but exactly "1" turns the flag off, "true" and an empty text included.
    case TSettingKind::Flag: Field<S, bool>(row, values) = text == "1"; break;
    case TSettingKind::Security:
        // An empty value is the default, which is not plain text for every row.
        Field<S, TTlsMode>(row, values) = ParseSecurity(text.empty() ? row.fallback : text);
        break;
    case TSettingKind::DeliverTo: Field<S, TDeliverTo>(row, values) = ParseDeliverTo(text); break;
    case TSettingKind::Number:
        // A text member takes the text unchecked, so that RowNumber and the row's check can judge
        // it later. The row's range is not applied here for either member type.
        if (std::holds_alternative<std::string S::*>(row.member))
            Field<S, std::string>(row, values) = text;
        else
            Field<S, std::int32_t>(row, values) = host::StrToIntDef(text, host::StrToIntDef(row.fallback, 0));
        break;
    case TSettingKind::List: {
        std::vector<std::string>& lines = Field<S, std::vector<std::string>>(row, values);
        lines.clear();
        // The condition only guards against empty text, which gives an empty list and not one
        // empty line; otherwise the loop ends at the break. "a\nb" pushes "a", moves from to 2,
        // finds no further break and pushes "b". A trailing line break adds an empty last line.
        for (std::size_t from = 0; !text.empty();) {
            const std::size_t end = text.find('\n', from);
            lines.push_back(text.substr(from, end - from));
            if (end == std::string::npos)
                break;
            from = end + 1;
        }
        break;
    }
    default: Field<S, std::string>(row, values) = text; break;
    }
}

// For rows with a bool member only; Field throws on others.
template <class S>
bool RowFlag(const TSettingRow<S>& row, const S& values)
{
    return Field<S, bool>(row, values);
}

template <class S>
void SetRowFlag(const TSettingRow<S>& row, S& values, bool on)
{
    Field<S, bool>(row, values) = on;
}

template <class S>
std::optional<std::int32_t> RowNumber(const TSettingRow<S>& row, const S& values)
{
    // A number member always has a value, so an empty result can come only from a text member.
    if (!std::holds_alternative<std::string S::*>(row.member))
        return Field<S, std::int32_t>(row, values);
    std::int32_t value = 0;
    if (!host::TryStrToInt(Field<S, std::string>(row, values), value))
        return std::nullopt;
    return value;
}

template <class S>
std::int32_t RowFallbackNumber(const TSettingRow<S>& row, const S& values)
{
    // fallbackOf wins over the fixed fallback. It reads the other members of values, so these must
    // be up to date before the call.
    return row.fallbackOf ? row.fallbackOf(values) : host::StrToIntDef(row.fallback, 0);
}

template <class S>
void LoadRows(std::span<const TSettingRow<S>> rows, const host::IniDocument& doc, std::string_view section,
              S& values, TMissingKey missing)
{
    // With the defaults in place first, the reads below can pass the value held as the one for a
    // missing key, and the same code serves both Default and Current.
    if (missing == TMissingKey::Default)
        for (const TSettingRow<S>& row : rows)
            SetDefault(row, values);
    for (const TSettingRow<S>& row : rows) {
        switch (row.kind) {
        case TSettingKind::Number: break;  // below
        case TSettingKind::Flag:
            Field<S, bool>(row, values) = doc.ReadBool(section, row.key, Field<S, bool>(row, values));
            break;
        case TSettingKind::Password: {
            std::string& password = Field<S, std::string>(row, values);
            password = LoadPassword(doc, section, row.key, password);
            break;
        }
        case TSettingKind::List:
            // No held value is passed here, so even with TMissingKey::Current the list read from
            // the document replaces the one in memory.
            Field<S, std::vector<std::string>>(row, values) = doc.ReadNumberedList(section, row.key);
            break;
        case TSettingKind::DeliverTo: {
            const std::string text = doc.ReadString(section, row.key, RowText(row, values));
            SetRowText(row, values, text);
            // The text is kept in a local because the message quotes what was read, which the
            // parsed Unknown no longer tells.
            if (Field<S, TDeliverTo>(row, values) == TDeliverTo::Unknown)
                ReportUnknownChoice(doc, section, row.key, text);
            break;
        }
        // Text and Security rows. A Security key that is present but empty ends up as the row's
        // fallback, through SetRowText.
        default: SetRowText(row, values, doc.ReadString(section, row.key, RowText(row, values))); break;
        }
    }
    // Needs the values read above: if a port's fallbackOf uses DefaultPort, a security just read
    // as Implicit gives 465 for SMTP, not 25. Numbers are read in table order, so a default that
    // depends on another number needs that row to come earlier. A missing number takes its default
    // even with TMissingKey::Current.
    for (const TSettingRow<S>& row : rows)
        if (row.kind == TSettingKind::Number)
            SetNumber(row, values,
                      ReadNumberSetting(doc, section, row.key, RowFallbackNumber(row, values), row.range));
}

template <class S>
void ReadRowNow(const TSettingRow<S>& row, const host::IniFile* ini, std::string_view section, S& values)
{
    // Without a file a number is still worked out anew, because its default may follow values that
    // have changed; the other kinds keep what they hold.
    if (!ini) {
        if (row.kind == TSettingKind::Number)
            SetNumber(row, values, RowFallbackNumber(row, values));
        return;
    }
    switch (row.kind) {
    case TSettingKind::Number:
        // The caller must have read the rows that fallbackOf looks at, such as the security before
        // its port.
        SetNumber(row, values, ReadNumberSetting(*ini, section, row.key, RowFallbackNumber(row, values), row.range));
        break;
    case TSettingKind::Flag:
        Field<S, bool>(row, values) = ini->ReadBool(section, row.key, Field<S, bool>(row, values));
        break;
    case TSettingKind::Password: {
        std::string& password = Field<S, std::string>(row, values);
        password = LoadPassword(ini->Document(), section, row.key, password);
        break;
    }
    case TSettingKind::List:
        Field<S, std::vector<std::string>>(row, values) = ini->ReadNumberedList(section, row.key);
        break;
    // DeliverTo rows come here as well, so an unknown choice is not reported on this path, unlike
    // in LoadRows.
    default: SetRowText(row, values, ini->ReadString(section, row.key, RowText(row, values))); break;
    }
}

template <class S>
void SaveRows(std::span<const TSettingRow<S>> rows, host::IniDocument& doc, std::string_view section,
              const S& values, bool numbersEntered)
{
    for (const TSettingRow<S>& row : rows) {
        std::string text = RowText(row, values);
        // Erasing the key keeps a dependent default alive: a port equal to the default of its
        // security is not written, so it follows when the security changes later.
        if (row.omitDefault && HoldsDefault(row, values)) {
            // A stored number that could not be used serves as its default
            // in memory only (below).
            if (row.kind != TSettingKind::Number || numbersEntered ||
                !NumberSettingRefused(doc, section, row.key, row.range))
                doc.EraseKey(section, row.key);
            continue;
        }
        switch (row.kind) {
        case TSettingKind::Number: {
            // A value the file holds but that could not be used was replaced
            // by its default in memory only: the file keeps what the user
            // wrote until the user confirms values of their own.
            if (!numbersEntered && NumberSettingRefused(doc, section, row.key, row.range))
                break;
            // Written in decimal, whatever form was typed.
            if (const std::optional<std::int32_t> number = RowNumber(row, values))
                doc.Set(section, row.key, std::to_string(*number));
            break;
        }
        case TSettingKind::List:
            doc.SetNumberedList(section, row.key, Field<S, std::vector<std::string>>(row, values));
            break;
        case TSettingKind::Security:
            // Modes are compared, not spellings. A default that was written out in the file loses
            // its key here, and a mistyped value, read as StartTls, is replaced by "STLS" or
            // "STARTTLS" unless StartTls is the default.
            if (Field<S, TTlsMode>(row, values) == ParseSecurity(row.fallback))
                doc.EraseKey(section, row.key);
            else
                doc.Set(section, row.key, text);
            break;
        case TSettingKind::DeliverTo:
            // A value naming neither way stays as the user wrote it.
            if (Field<S, TDeliverTo>(row, values) != TDeliverTo::Unknown)
                doc.Set(section, row.key, text);
            break;
        default:
            // The plain text is exchanged for its stored form before the test for empty, so that
            // test judges what would really be written.
            if (row.kind == TSettingKind::Password)
                text = StoredPasswordValue(doc, section, row.key, text);
            if (row.optional && text.empty())
                doc.EraseKey(section, row.key);
            else
                doc.Set(section, row.key, text);
            break;
        }
    }
}

// Keys without a row or without a check are skipped silently. Each check sees the whole struct, so
// it can weigh one value against another. The row pointers in the result point into the caller's
// table, which must outlive them.
template <class S>
std::vector<std::pair<const TSettingRow<S>*, TProblemText>> EveryProblem(std::span<const TSettingRow<S>> rows,
                                                                       std::span<const char* const> keys,
                                                                       const S& values)
{
    std::vector<std::pair<const TSettingRow<S>*, TProblemText>> problems;
    for (const char* key : keys) {
        const TSettingRow<S>* row = FindRow(rows, key);
        if (!row || !row->check)
            continue;
        if (std::optional<TProblemText> problem = row->check(values))
            problems.emplace_back(row, std::move(*problem));
    }
    return problems;
}

template <class S>
std::optional<std::pair<const TSettingRow<S>*, TProblemText>> FirstProblem(std::span<const TSettingRow<S>> rows,
                                                                        std::span<const char* const> keys,
                                                                        const S& values)
{
    // All the checks run, not only those up to the first failure, so a check should be cheap and
    // free of side effects.
    auto problems = EveryProblem(rows, keys, values);
    if (problems.empty())
        return std::nullopt;
    return std::move(problems.front());
}

template <class S>
S DefaultsOf(std::span<const TSettingRow<S>> rows)
{
    S values;
    // An empty document has no keys, so each row ends up with its default, dependent numbers
    // included. Members of S that no row names keep their own initializers.
    LoadRows(rows, host::IniDocument(), "", values, TMissingKey::Default);
    return values;
}

template <class S>
const TSettingRow<S>* FindRow(std::span<const TSettingRow<S>> rows, std::string_view key)
{
    // Compares the characters, letter case included, and returns the first match as a pointer into
    // the table.
    for (const TSettingRow<S>& row : rows)
        if (key == row.key)
            return &row;
    return nullptr;
}

// The two tables there are.
#define FERVANE_SETTING_ROWS(S)                                                                                 \
    template std::string RowText(const TSettingRow<S>&, const S&);                                              \
    template void SetRowText(const TSettingRow<S>&, S&, const std::string&);                                    \
    template bool RowFlag(const TSettingRow<S>&, const S&);                                                     \
    template void SetRowFlag(const TSettingRow<S>&, S&, bool);                                                  \
    template std::optional<std::int32_t> RowNumber(const TSettingRow<S>&, const S&);                           \
    template std::int32_t RowFallbackNumber(const TSettingRow<S>&, const S&);                                   \
    template void LoadRows(std::span<const TSettingRow<S>>, const host::IniDocument&, std::string_view, S&,    \
                           TMissingKey);                                                                        \
    template void ReadRowNow(const TSettingRow<S>&, const host::IniFile*, std::string_view, S&);                \
    template void SaveRows(std::span<const TSettingRow<S>>, host::IniDocument&, std::string_view, const S&,    \
                           bool);                                                                               \
    template std::vector<std::pair<const TSettingRow<S>*, TProblemText>> EveryProblem(                          \
        std::span<const TSettingRow<S>>, std::span<const char* const>, const S&);                               \
    template std::optional<std::pair<const TSettingRow<S>*, TProblemText>> FirstProblem(                        \
        std::span<const TSettingRow<S>>, std::span<const char* const>, const S&);                               \
    template S DefaultsOf(std::span<const TSettingRow<S>>);                                                     \
    template const TSettingRow<S>* FindRow(std::span<const TSettingRow<S>>, std::string_view);
// The templates are defined in this source file, so other files can link only to the
// instantiations made here. A new settings struct needs its own line, and a new public template
// needs an entry in the macro.
FERVANE_SETTING_ROWS(TSettings)
FERVANE_SETTING_ROWS(TMailboxSettings)
#undef FERVANE_SETTING_ROWS

}  // namespace fervane::settings
