/*
 * Splits profile text into a preamble and a list of sections, answers reads from those lines and
 * joins them into text again. A lookup goes from the lower-case section name through the index to
 * a position in the section list, then scans that section's lines, so whatever adds or removes a
 * section must keep the index in step. The setters check names and values before they touch
 * anything; a refusal sets a flag that no later edit clears. The generation count moves only after
 * a line or section was really changed.
 */
#include "support/host/IniDocument.h"

#include "support/host/Convert.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace fervane::host {
namespace {

// Parses "<name> N" with N decimal without leading zeros; -1 otherwise.
long long NumberedIndex(std::string_view key, std::string_view name)
{
    // The key needs the name, one space and at least one digit, hence the 2. For the name "Item",
    // "Item 12" gives 12, while "Items 1" and "Item 01" give -1.
    if (key.size() < name.size() + 2 || !SameText(key.substr(0, name.size()), name) || key[name.size()] != ' ')
        return -1;
    std::string_view digits = key.substr(name.size() + 1);
    // At most twelve digits are taken, so the sum below cannot overflow a long long. A lone "0" is
    // a valid number.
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

// Header names are stored trimmed and indexed in lower case, so a name asked for must take the
// same form to be found.
std::string IndexKey(std::string_view section)
{
    return LowerAscii(Trim(section));
}

}  // namespace

// No input makes this fail: a line that is neither a section header nor a key keeps Kind::Other
// and its text, and Serialize writes it back in place.
IniDocument IniDocument::Parse(std::string_view text)
{
    IniDocument doc;
    std::size_t pos = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.byteOrderMark_ = true;
        pos = 3;
    }
    // A final line break starts no further line: "a=1" with or without one gives a single line.
    // Serialize ends each line with a break either way.
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string_view raw = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        Line line;
        // The untrimmed text is what gets written back; name and value are trimmed copies used for
        // lookups.
        line.text = std::string(raw);
        std::string trimmed = Trim(raw);
        if (!trimmed.empty() && trimmed.front() == '[') {
            // The last bracket closes the name, so "[Box [1]]" is named "Box [1]". Without a
            // closing bracket the line stays Kind::Other.
            std::size_t close = trimmed.rfind(']');
            if (close != std::string::npos && close > 0) {
                line.kind = Kind::Section;
                line.name = Trim(std::string_view(trimmed).substr(1, close - 1));
            }
        } else if (!trimmed.empty() && trimmed.front() != ';') {
            // The first "=" splits the line, so a value may hold more of them: "url = a=b" has the
            // name "url" and the value "a=b".
            std::size_t eq = trimmed.find('=');
            if (eq != std::string::npos) {
                line.kind = Kind::Key;
                line.name = Trim(std::string_view(trimmed).substr(0, eq));
                line.value = Trim(std::string_view(trimmed).substr(eq + 1));
                if (line.name.empty())
                    line.kind = Kind::Other;
            }
        }
        if (line.kind == Kind::Section)
            doc.sections_.push_back(Section{std::move(line), {}});
        else if (doc.sections_.empty())
            doc.preamble_.push_back(std::move(line));  // keys before any section belong to none
        else
            doc.sections_.back().body.push_back(std::move(line));
    }
    doc.RebuildIndex();
    return doc;
}

std::string IniDocument::Serialize() const
{
    // Three bytes for the byte order mark, then one line break per line; the sum only spares
    // reallocations.
    std::size_t size = 3;
    for (const Line& line : preamble_)
        size += line.text.size() + 1;
    for (const Section& section : sections_) {
        size += section.header.text.size() + 1;
        for (const Line& line : section.body)
            size += line.text.size() + 1;
    }
    std::string text;
    text.reserve(size);
    if (byteOrderMark_)
        text = "\xEF\xBB\xBF";
    auto put = [&text](const Line& line) {
        text += line.text;
        text += '\n';
    };
    for (const Line& line : preamble_)
        put(line);
    for (const Section& section : sections_) {
        put(section.header);
        for (const Line& line : section.body)
            put(line);
    }
    return text;
}

// Needed after a removal, which shifts the positions of later sections. Going upwards matters,
// because emplace leaves an existing entry alone and so the lowest position wins.
void IniDocument::RebuildIndex()
{
    index_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i)
        index_.emplace(LowerAscii(sections_[i].header.name), i);  // the first of equal names counts
}

// The pointer leads into sections_, so it holds only until a section is added or removed.
const IniDocument::Section* IniDocument::FindSection(std::string_view section) const
{
    auto found = index_.find(IndexKey(section));
    return found == index_.end() ? nullptr : &sections_[found->second];
}

IniDocument::Section* IniDocument::FindSection(std::string_view section)
{
    auto found = index_.find(IndexKey(section));
    return found == index_.end() ? nullptr : &sections_[found->second];
}

// Call this only after FindSection found nothing: emplace would not replace an existing entry, and
// the new section would stay out of reach. Appending leaves the positions already in the index
// valid.
IniDocument::Section& IniDocument::AddSection(std::string_view section)
{
    Line header;
    header.kind = Kind::Section;
    header.name = Trim(section);
    header.text = "[" + header.name + "]";
    sections_.push_back(Section{std::move(header), {}});
    index_.emplace(IndexKey(section), sections_.size() - 1);
    Changed();
    return sections_.back();
}

// Only the first section of the name is searched. A key that stands solely in a later section of
// the same name counts as missing.
const IniDocument::Line* IniDocument::FindKey(std::string_view section, std::string_view key) const
{
    const Section* found = FindSection(section);
    if (!found)
        return nullptr;
    std::string wanted = Trim(key);
    for (const Line& line : found->body)
        if (line.kind == Kind::Key && SameText(line.name, wanted))
            return &line;
    return nullptr;
}

// When the key is missing, value is left as the caller had it, so the result must be tested.
bool IniDocument::Find(std::string_view section, std::string_view key, std::string& value) const
{
    const Line* line = FindKey(section, key);
    if (line)
        value = line->value;
    return line != nullptr;
}

bool IniDocument::FindRaw(std::string_view section, std::string_view key, std::string& value) const
{
    const Line* line = FindKey(section, key);
    // Each key line holds an "=", since Parse requires one and KeyLine writes one, so the search
    // always succeeds. "pw = a b" gives " a b" with its leading blank.
    if (line)
        value = line->text.substr(line->text.find('=') + 1);
    return line != nullptr;
}

bool IniDocument::SectionExists(std::string_view section) const
{
    return FindSection(section) != nullptr;
}

std::vector<std::string> IniDocument::SectionNames() const
{
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        // The index knows only the first position of a name, so a repeated section fails this
        // test: headers A, b, a give A and b.
        auto found = index_.find(LowerAscii(sections_[i].header.name));
        if (found != index_.end() && found->second == i)
            names.push_back(sections_[i].header.name);
    }
    return names;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const
{
    std::vector<std::string> names;
    for (auto& entry : SectionValues(section))
        names.push_back(entry.first);
    return names;
}

std::vector<std::pair<std::string, std::string>> IniDocument::SectionValues(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> values;
    const Section* found = FindSection(section);
    if (!found)
        return values;
    std::unordered_set<std::string> seen;
    // The insertion succeeds only for the first spelling of a key, so the value listed is the one
    // FindKey would pick.
    for (const Line& line : found->body)
        if (line.kind == Kind::Key && seen.insert(LowerAscii(line.name)).second)
            values.emplace_back(line.name, line.value);
    return values;
}

std::vector<std::string> IniDocument::NumberedList(std::string_view section, std::string_view name) const
{
    std::vector<std::string> entries;
    const Section* found = FindSection(section);
    if (!found)
        return entries;
    // Every numbered key counts, in the order of its number, whatever gaps
    // lie between them (a key removed by hand, a message forwarded while
    // later ones waited); an empty value is no entry. Of two keys with the
    // same number the first counts.
    std::string wanted = Trim(name);
    // Points at the values in the section's lines instead of copying them; nothing changes the
    // body while these pointers are in use.
    std::vector<std::pair<long long, const std::string*>> numbered;
    for (const Line& line : found->body) {
        if (line.kind != Kind::Key)
            continue;
        long long n = NumberedIndex(line.name, wanted);
        if (n >= 0)
            numbered.emplace_back(n, &line.value);
    }
    // The sort must be stable: keys with equal numbers keep their file order, which lets the loop
    // below take the first and skip the rest.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.reserve(numbered.size());
    for (std::size_t i = 0; i < numbered.size(); ++i) {
        // This comes before the test for an empty value, so when the first key of a number is
        // empty, a later one with that number does not take its place.
        if (i > 0 && numbered[i].first == numbered[i - 1].first)
            continue;
        if (!numbered[i].second->empty())
            entries.push_back(*numbered[i].second);
    }
    return entries;
}

std::string IniDocument::CutRead(std::string text)
{
    if (text.size() <= kMaxRead)
        return text;
    // text[end] is the first byte to be dropped; if it continues a character, that character
    // straddles the cut. A three-byte character starting at byte 1022 moves the end from 1023 back
    // to 1022 and is left out whole.
    std::size_t end = kMaxRead;
    // Back off over continuation bytes so a multi-byte character is not split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// The fallback is cut like a stored value. A key that is present but empty gives its empty value,
// not the fallback.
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
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // "0x1F" becomes "x1F" and then "$1F", the form passed to StrToIntDef. A bare "0x" is too
        // short for this and goes on unchanged.
        text.erase(0, 1);
        text[0] = '$';
    }
    return StrToIntDef(text, fallback);
}

// Any number other than zero is true, so 2 and -1 count as well as 1.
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

// The text keeps the blanks of the given value for FindRaw, while the value field is trimmed as
// Parse would do it: "pw" with " a " gives the text "pw= a " and the value "a".
IniDocument::Line IniDocument::KeyLine(std::string_view key, std::string_view value)
{
    Line line;
    line.kind = Kind::Key;
    line.name = Trim(key);
    line.value = Trim(value);
    line.text = line.name + "=" + std::string(value);
    return line;
}

// Comments and blank lines after the last key stay below the new one. Without any key the result
// is 0, directly under the header.
std::size_t IniDocument::InsertPoint(const Section& section)
{
    std::size_t point = 0;
    for (std::size_t i = 0; i < section.body.size(); ++i)
        if (section.body[i].kind == Kind::Key)
            point = i + 1;
    return point;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value)
{
    // Tested before the section is looked up, so a refused edit does not leave a new empty section
    // behind.
    if (!ValidSection(section) || !ValidKey(key) || !ValidValue(value)) {
        refused_ = true;
        return;
    }
    Section* found = FindSection(section);
    if (!found)
        found = &AddSection(section);
    std::string wanted = Trim(key);
    for (Line& line : found->body) {
        if (line.kind == Kind::Key && SameText(line.name, wanted)) {
            Line replaced = KeyLine(line.name, value);  // keep the stored spelling of the key
            // Whole lines are compared, not trimmed values, so a change in the blanks that FindRaw
            // returns is stored too.
            if (replaced.text != line.text) {
                line = std::move(replaced);
                Changed();
            }
            return;
        }
    }
    found->body.insert(found->body.begin() + static_cast<std::ptrdiff_t>(InsertPoint(*found)), KeyLine(key, value));
    Changed();
}

bool IniDocument::EraseKey(std::string_view section, std::string_view key)
{
    Section* found = FindSection(section);
    if (!found)
        return false;
    std::string wanted = Trim(key);
    for (auto line = found->body.begin(); line != found->body.end(); ++line) {
        if (line->kind == Kind::Key && SameText(line->name, wanted)) {
            // The erasure makes the iterator invalid, so the loop must end here. The index needs
            // no update, since the section stays even when its last key goes.
            found->body.erase(line);
            Changed();
            return true;
        }
    }
    return false;
}

bool IniDocument::EraseSection(std::string_view section)
{
    // Every section of that name goes, so no older copy shows up afterwards.
    std::string wanted = IndexKey(section);
    std::size_t before = sections_.size();
    std::erase_if(sections_, [&](const Section& s) { return LowerAscii(s.header.name) == wanted; });
    // An unchanged size means no name matched; index and generation then stay as they were.
    if (sections_.size() == before)
        return false;
    RebuildIndex();
    Changed();
    return true;
}

void IniDocument::SetNumberedList(std::string_view section, std::string_view name,
                                  const std::vector<std::string>& entries)
{
    // The whole list is checked first, so one bad entry refuses all of it and the old list stays.
    bool valid = ValidSection(section) && ValidKey(name);
    for (const std::string& entry : entries)
        valid = valid && ValidValue(entry);
    if (!valid) {
        refused_ = true;
        return;
    }
    Section* found = FindSection(section);
    // Emptying a list that has no section must not create that section.
    if (!found) {
        if (entries.empty())
            return;
        found = &AddSection(section);
    }
    // The list is written anew without gaps: every old entry goes, and the
    // new ones stand where the first old one stood (else after the section's
    // last key), so the file reads back as exactly `entries`.
    std::vector<Line>& body = found->body;
    std::string wanted = Trim(name);
    std::size_t point = body.size() + 1;  // beyond the end: no entry seen
    std::vector<Line> result;
    result.reserve(body.size() + entries.size());
    // point is a position in result, not in body, because the old entries are left out. With the
    // lines A, "Item 3", B, "Item 7" it becomes 1, and two new entries give A, "Item 0", "Item 1",
    // B.
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i].kind == Kind::Key && NumberedIndex(body[i].name, wanted) >= 0) {
            if (point > body.size())
                point = result.size();
            continue;
        }
        result.push_back(body[i]);  // copied: a list written as it stands leaves the body untouched
    }
    // Without old entries result equals body, and this finds the same place as InsertPoint.
    if (point > body.size()) {
        point = 0;
        for (std::size_t i = 0; i < result.size(); ++i)
            if (result[i].kind == Kind::Key)
                point = i + 1;
    }
    std::vector<Line> list;
    list.reserve(entries.size());
    for (std::size_t n = 0; n < entries.size(); ++n)
        list.push_back(KeyLine(wanted + " " + std::to_string(n), entries[n]));
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(point), std::make_move_iterator(list.begin()),
                  std::make_move_iterator(list.end()));
    // With both ends given, equal also compares the lengths, so a longer or shorter list counts as
    // different.
    const bool same = std::equal(result.begin(), result.end(), body.begin(), body.end(),
                                 [](const Line& a, const Line& b) { return a.text == b.text; });
    if (same)
        return;
    body = std::move(result);
    Changed();
}

// A "]" in the name is allowed: "a]b" is written as "[a]b]", and Parse, looking for the last
// bracket, reads the same name back.
bool IniDocument::ValidSection(std::string_view section)
{
    return !Trim(section).empty() && ValidValue(section);
}

// A leading "[" or ";" would make Parse take the stored line for a header or a comment, and an "="
// in the key would move the split between name and value.
bool IniDocument::ValidKey(std::string_view key)
{
    std::string trimmed = Trim(key);
    return !trimmed.empty() && trimmed.front() != '[' && trimmed.front() != ';' &&
           key.find('=') == std::string_view::npos && ValidValue(key);
}

bool IniDocument::ValidValue(std::string_view value)
{
    // The length 3 is given because the set contains a NUL, at which a plain string literal would
    // end. A line break in a value would turn its rest into a line of its own.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace fervane::host
