// The INI reader: a profile file's text parsed and read the ways the settings
// read it, stored passwords unscrambled, and an edit written back.

#include "settings/Password.h"
#include "support/host/IniDocument.h"
#include "tests/fuzz/FuzzInput.h"

#include <string>

using fervane::host::IniDocument;
using namespace fervane::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniDocument doc = IniDocument::Parse(text);
    const auto sections = doc.SectionNames();
    for (const auto& section : sections) {
        FUZZ_CHECK(doc.SectionExists(section));
        for (const auto& key : doc.KeyNames(section)) {
            std::string value;
            FUZZ_CHECK(doc.Find(section, key, value));
            const std::string read = doc.ReadString(section, key, "");
            FUZZ_CHECK(read.size() <= IniDocument::kMaxRead);
            (void)doc.ReadInteger(section, key, 7);
            (void)doc.ReadBool(section, key, false);
            // Unscrambling never fails and scrambling gives the password back.
            const std::string password = UnscramblePassword(read);
            FUZZ_CHECK(UnscramblePassword(ScramblePassword(password)) == password);
        }
        (void)doc.SectionValues(section);
        for (const auto& entry : doc.ReadNumberedList(section, "Mail"))
            FUZZ_CHECK(entry.size() <= IniDocument::kMaxRead && !entry.empty());
    }

    // What is written reads back the same way.
    const std::string serialized = doc.Serialize();
    IniDocument again = IniDocument::Parse(serialized);
    FUZZ_CHECK(again.SectionNames() == sections);
    for (const auto& section : sections)
        FUZZ_CHECK(again.SectionValues(section) == doc.SectionValues(section));

    // An edit with a value taken from the input: stored whole, or refused.
    std::string value(text.substr(0, std::min<std::size_t>(text.size(), 40)));
    const std::string scrambled = ScramblePassword(value);
    again.Set("Box", "User Password", scrambled);
    if (!again.Refused()) {
        IniDocument edited = IniDocument::Parse(again.Serialize());
        std::string found;
        FUZZ_CHECK(edited.Find("Box", "User Password", found));
        FUZZ_CHECK(UnscramblePassword(found) == value);
    }
    return 0;
}
