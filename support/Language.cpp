/*
 * Looks up interface texts by key in one selected language file and falls back to the caller's own
 * text. One state object, shared by the whole process, holds the open file and what was read from
 * its header. LoadLanguage drops the previous selection before it tries the new one, so a failed
 * load does not bring the old language back. Lookups read the file only in the loaded state.
 */
#include "support/Language.h"

#include "support/host/IniFile.h"
#include "support/host/Paths.h"

#include <memory>
#include <sys/stat.h>

namespace fervane::support {
namespace {

constexpr const char* kInitSection = "MULTILINGUAL INIT";
constexpr const char* kStringsSection = "RESOURCE STRINGS";
constexpr const char* kDefaultGenerator = "1.0a";

struct TLanguageService {
    TLanguageState state = lsNone;
    std::unique_ptr<host::IniFile> file;
    std::string path;
    std::string name = "Default";
    std::string generatorVersion = kDefaultGenerator;
    int charset = 1;
    TLanguageNotice notice = nullptr;
};

// Built on first use, so a call made during static initialisation elsewhere still finds it ready.
TLanguageService& Service()
{
    static TLanguageService service;
    return service;
}

// Name, charset and generator version keep their last values; only state, file and path say that
// nothing is selected.
void Close()
{
    TLanguageService& s = Service();
    s.file.reset();
    s.path.clear();
    s.state = lsNone;
}

bool Failed(std::string* error)
{
    Close();
    if (error)
        *error = "Can't load language";
    return false;
}

}  // namespace

std::string GetLangString(std::string_view key, std::string_view fallback)
{
    TLanguageService& s = Service();
    if (s.state != lsLoaded || !s.file)
        return std::string(fallback);
    return s.file->ReadString(kStringsSection, key, fallback);
}

bool LoadLanguage(const std::string& name, int mode, std::string* error, const std::string& home)
{
    Close();
    if (name.empty())
        return true;
    TLanguageService& s = Service();
    std::string fileName = name;
    // The test matches anywhere in the name: "German" becomes "German.mlg", while "German.mlg"
    // stays as it is.
    if (fileName.find(".MLG") == std::string::npos && fileName.find(".mlg") == std::string::npos)
        fileName += ".mlg";
    std::string path = home + "/" + fileName;
    struct stat st;
    if (mode != 1 && ::stat(path.c_str(), &st) != 0)
        return Failed(error);
    s.file = std::make_unique<host::IniFile>(path);
    s.path = path;
    s.generatorVersion = s.file->ReadString(kInitSection, "GeneratorVer", "");
    s.charset = s.file->ReadInteger(kInitSection, "Charset", 1);
    std::size_t dot = name.find('.');
    // Cut at the first dot, so "de.v2.mlg" gives "de".
    s.name = dot == std::string::npos ? name : name.substr(0, dot);
    // A non-empty generator version is what marks a file as complete.
    if (!s.generatorVersion.empty()) {
        s.state = lsLoaded;
    } else {
        if (mode != 1)
            return Failed(error);
        s.generatorVersion = kDefaultGenerator;
        // While generating, GetLangString still returns the fallbacks.
        s.state = lsGenerating;
        bool written = s.file->Update([&](host::IniDocument& doc) {
            doc.Set(kInitSection, "LanguageName", s.name);
            doc.Set(kInitSection, "GeneratorVer", kDefaultGenerator);
            doc.Set(kInitSection, "Charset", "1");
            return true;
        });
        if (!written)
            return Failed(error);
    }
    // Runs last, so the callee already sees the new state.
    if (s.notice)
        s.notice();
    return true;
}

void SetLanguageNotice(TLanguageNotice notice) { Service().notice = notice; }

TLanguageState LanguageState() { return Service().state; }
// The reference is to shared state: a later LoadLanguage can change the text behind it.
const std::string& LanguageName() { return Service().name; }
const std::string& LanguageGeneratorVersion() { return Service().generatorVersion; }
int LanguageCharset() { return Service().charset; }
const std::string& LanguageFile() { return Service().path; }

}  // namespace fervane::support
