#include "support/host/IniDocument.h"

#include "support/host/Convert.h"

#include <unordered_set>

namespace fervane::host {
namespace {

// Parses "<name> N" with N decimal without leading zeros; -1 otherwise.
long long NumberedIndex(std::string_view key, std::string_view name)
{
    if (key.size() < name.size() + 2 || !SameText(key.substr(0, name.size()), name) || key[name.size()] != ' ')
        return -1;
    std::string_view digits = key.substr(name.size() + 1);
    if (digits.empty() || digits.size() > 12 || (digits.size() > 1 && digits[0] == '0'))
        return -1;
    long long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view text)
{
    IniDocument doc;
    std::size_t pos = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.byteOrderMark_ = true;
        pos = 3;
    }
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string_view raw = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        Line line;
        line.text = std::string(raw);
        std::string trimmed = Trim(raw);
        if (!trimmed.empty() && trimmed.front() == '[') {
            std::size_t close = trimmed.rfind(']');
            if (close != std::string::npos && close > 0) {
                line.kind = Kind::Section;
                line.name = Trim(std::string_view(trimmed).substr(1, close - 1));
            }
        } else if (!trimmed.empty() && trimmed.front() != ';') {
            std::size_t eq = trimmed.find('=');
            if (eq != std::string::npos) {
                line.kind = Kind::Key;
                line.name = Trim(std::string_view(trimmed).substr(0, eq));
                line.value = Trim(std::string_view(trimmed).substr(eq + 1));
                if (line.name.empty())
                    line.kind = Kind::Other;
            }
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::string IniDocument::Serialize() const
{
    std::size_t size = 0;
    for (const Line& line : lines_)
        size += line.text.size() + 1;
    std::string text;
    text.reserve(size + 3);
    if (byteOrderMark_)
        text = "\xEF\xBB\xBF";
    for (const Line& line : lines_) {
        text += line.text;
        text += '\n';
    }
    return text;
}

bool IniDocument::FindSection(std::string_view section, Range& range) const
{
    std::string wanted = Trim(section);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Section && SameText(lines_[i].name, wanted)) {
            std::size_t end = i + 1;
            while (end < lines_.size() && lines_[end].kind != Kind::Section)
                ++end;
            range = {i, end};
            return true;
        }
    }
    return false;
}

bool IniDocument::Find(std::string_view section, std::string_view key, std::string& value) const
{
    Range range;
    if (!FindSection(section, range))
        return false;
    std::string wanted = Trim(key);
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        if (lines_[i].kind == Kind::Key && SameText(lines_[i].name, wanted)) {
            value = lines_[i].value;
            return true;
        }
    }
    return false;
}

bool IniDocument::SectionExists(std::string_view section) const
{
    Range range;
    return FindSection(section, range);
}

std::vector<std::string> IniDocument::SectionNames() const
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const Line& line : lines_)
        if (line.kind == Kind::Section && seen.insert(LowerAscii(line.name)).second)
            names.push_back(line.name);
    return names;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const
{
    std::vector<std::string> names;
    for (auto& [key, value] : SectionValues(section))
        names.push_back(key);
    return names;
}

std::vector<std::pair<std::string, std::string>> IniDocument::SectionValues(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> values;
    Range range;
    if (!FindSection(section, range))
        return values;
    std::unordered_set<std::string> seen;
    for (std::size_t i = range.header + 1; i < range.end; ++i)
        if (lines_[i].kind == Kind::Key && seen.insert(LowerAscii(lines_[i].name)).second)
            values.emplace_back(lines_[i].name, lines_[i].value);
    return values;
}

std::vector<std::string> IniDocument::NumberedList(std::string_view section, std::string_view name) const
{
    std::vector<std::string> entries;
    Range range;
    if (!FindSection(section, range))
        return entries;
    // One pass collects the first value of every numbered key; the list is
    // then read from 0 up to the first missing or empty entry.
    std::string wanted = Trim(name);
    std::vector<const std::string*> byIndex;
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        if (lines_[i].kind != Kind::Key)
            continue;
        long long n = NumberedIndex(lines_[i].name, wanted);
        if (n < 0 || n > static_cast<long long>(range.end))  // an index beyond the line count cannot be reached
            continue;
        if (static_cast<std::size_t>(n) >= byIndex.size())
            byIndex.resize(static_cast<std::size_t>(n) + 1, nullptr);
        if (!byIndex[static_cast<std::size_t>(n)])
            byIndex[static_cast<std::size_t>(n)] = &lines_[i].value;
    }
    for (const std::string* value : byIndex) {
        if (!value || value->empty())
            break;
        entries.push_back(*value);
    }
    return entries;
}

std::string IniDocument::CutRead(std::string text)
{
    if (text.size() <= kMaxRead)
        return text;
    std::size_t end = kMaxRead;
    // Back off over continuation bytes so a multi-byte character is not split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    std::string value;
    if (!Find(section, key, value))
        return CutRead(std::string(fallback));
    return CutRead(std::move(value));
}

std::int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const
{
    std::string text = ReadString(section, key, "");
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = "$" + text.substr(2);
    return StrToIntDef(text, fallback);
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool fallback) const
{
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

std::vector<std::string> IniDocument::ReadNumberedList(std::string_view section, std::string_view name) const
{
    std::vector<std::string> entries = NumberedList(section, name);
    for (std::string& entry : entries)
        entry = CutRead(std::move(entry));
    return entries;
}

IniDocument::Line IniDocument::KeyLine(std::string_view key, std::string_view value)
{
    Line line;
    line.kind = Kind::Key;
    line.name = Trim(key);
    line.value = Trim(value);
    line.text = line.name + "=" + std::string(value);
    return line;
}

std::size_t IniDocument::InsertPoint(const Range& range) const
{
    std::size_t point = range.header + 1;
    for (std::size_t i = range.header + 1; i < range.end; ++i)
        if (lines_[i].kind == Kind::Key)
            point = i + 1;
    return point;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value)
{
    if (!ValidSection(section) || !ValidKey(key) || !ValidValue(value)) {
        refused_ = true;
        return;
    }
    Range range;
    if (!FindSection(section, range)) {
        Line header;
        header.kind = Kind::Section;
        header.name = Trim(section);
        header.text = "[" + header.name + "]";
        lines_.push_back(std::move(header));
        lines_.push_back(KeyLine(key, value));
        return;
    }
    std::string wanted = Trim(key);
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        if (lines_[i].kind == Kind::Key && SameText(lines_[i].name, wanted)) {
            std::string name = lines_[i].name;  // keep the stored spelling of the key
            lines_[i] = KeyLine(name, value);
            return;
        }
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(InsertPoint(range)), KeyLine(key, value));
}

bool IniDocument::EraseKey(std::string_view section, std::string_view key)
{
    Range range;
    if (!FindSection(section, range))
        return false;
    std::string wanted = Trim(key);
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        if (lines_[i].kind == Kind::Key && SameText(lines_[i].name, wanted)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

bool IniDocument::EraseSection(std::string_view section)
{
    bool erased = false;
    Range range;
    // Every section of that name goes, so no older copy shows up afterwards.
    while (FindSection(section, range)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range.header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(range.end));
        erased = true;
    }
    return erased;
}

void IniDocument::SetNumberedList(std::string_view section, std::string_view name,
                                  const std::vector<std::string>& entries)
{
    bool valid = ValidSection(section) && ValidKey(name);
    for (const std::string& entry : entries)
        valid = valid && ValidValue(entry);
    if (!valid) {
        refused_ = true;
        return;
    }
    Range range;
    if (!FindSection(section, range)) {
        if (entries.empty())
            return;
        Line header;
        header.kind = Kind::Section;
        header.name = Trim(section);
        header.text = "[" + header.name + "]";
        lines_.push_back(std::move(header));
        range = {lines_.size() - 1, lines_.size()};
    }
    std::string wanted = Trim(name);
    std::vector<bool> written(entries.size(), false);
    std::vector<bool> drop(range.end - range.header, false);
    std::size_t lastListLine = 0;  // 0: no line of the list seen
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        if (lines_[i].kind != Kind::Key)
            continue;
        long long n = NumberedIndex(lines_[i].name, wanted);
        if (n < 0)
            continue;
        if (static_cast<unsigned long long>(n) < entries.size() && !written[static_cast<std::size_t>(n)]) {
            std::string key = lines_[i].name;
            lines_[i] = KeyLine(key, entries[static_cast<std::size_t>(n)]);
            written[static_cast<std::size_t>(n)] = true;
            lastListLine = i;
        } else {
            drop[i - range.header] = true;
        }
    }
    // New entries go after the list's last kept line, else after the section's last key.
    std::size_t point = lastListLine ? lastListLine + 1 : InsertPoint(range);
    std::vector<Line> added;
    for (std::size_t n = 0; n < entries.size(); ++n)
        if (!written[n])
            added.push_back(KeyLine(wanted + " " + std::to_string(n), entries[n]));

    std::vector<Line> result;
    result.reserve(lines_.size() + added.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i == point)
            for (Line& line : added)
                result.push_back(std::move(line));
        if (i > range.header && i < range.end && drop[i - range.header])
            continue;
        result.push_back(std::move(lines_[i]));
    }
    if (point >= lines_.size())
        for (Line& line : added)
            result.push_back(std::move(line));
    lines_ = std::move(result);
}

bool IniDocument::ValidSection(std::string_view section)
{
    return !Trim(section).empty() && ValidValue(section);
}

bool IniDocument::ValidKey(std::string_view key)
{
    std::string trimmed = Trim(key);
    return !trimmed.empty() && trimmed.front() != '[' && trimmed.front() != ';' &&
           key.find('=') == std::string_view::npos && ValidValue(key);
}

bool IniDocument::ValidValue(std::string_view value)
{
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace fervane::host
