#pragma once

#include "support/host/Paths.h"

#include <string>
#include <string_view>

// The language strings: every text shown in a message box is looked up by a
// key with its built-in default. A language file (".mlg", profile-file
// format, in the program home) may supply other texts for the keys.
namespace fervane::support {

enum TLanguageState { lsGenerating = 0, lsLoaded = 1, lsNone = 2 };

// The text for `key`: the language file's entry in "RESOURCE STRINGS" while
// a language is loaded, else `fallback`.
std::string GetLangString(std::string_view key, std::string_view fallback);

// Selects the language file `name` in `home` (".mlg" appended unless the
// name holds ".MLG" or ".mlg"), or none when `name` is empty. Mode 1 starts a
// missing or incomplete file as a new language file; any other mode requires
// a complete one. Returns false on failure, with "Can't load language" in `error`, and
// leaves no language selected.
bool LoadLanguage(const std::string& name, int mode, std::string* error = nullptr,
                  const std::string& home = host::ProgramHome());

// Called after a language was selected (not after selecting none); the UI
// part installs the notice to its open windows. Null: nobody is told.
using TLanguageNotice = void (*)();
void SetLanguageNotice(TLanguageNotice notice);

TLanguageState LanguageState();
const std::string& LanguageName();
const std::string& LanguageGeneratorVersion();
int LanguageCharset();
// Path of the selected language file; empty when none.
const std::string& LanguageFile();

}  // namespace fervane::support
