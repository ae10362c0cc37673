#pragma once

#include <string>

// Where the program keeps its files: the program home (message store, logs,
// id lists, language files) and the folder of its configuration file.
namespace fervane::host {

// Chooses the program home for this run. `commandLineHome` is the value of
// --home (empty when not given). Order: --home, $FERVANE_HOME,
// $XDG_DATA_HOME/fervane, ~/.local/share/fervane. With --home or
// $FERVANE_HOME the configuration file lives in the home too (portable mode);
// otherwise in $XDG_CONFIG_HOME (default ~/.config). "~" is $HOME, or, when
// that is unset or not an absolute path, the home folder the password
// database names for the user. Returns false when a folder depends on "~"
// and there is none: the program must not run then.
bool InitProgramHome(const std::string& commandLineHome);

// The program home, without a trailing "/". Created on first use by callers
// that write into it; InitProgramHome must have run (else the defaults apply).
const std::string& ProgramHome();

// The folder that holds the configuration file, without a trailing "/".
const std::string& ConfigFolder();

// The user's configuration folder, whatever the mode: $XDG_CONFIG_HOME when
// absolute, else ~/.config; empty when there is no "~".
std::string UserConfigHome();

// True when the configuration lives in the program home (--home/$FERVANE_HOME).
bool PortableMode();

// Takes group and other permissions off the program home, the folders
// directly in it and the files of its Log folder, which older versions made
// 0755 and 0644. Symbolic links and entries of other owners are left alone;
// nothing outside the home is touched. Returns the line for the log when
// something was changed, an empty string when the home was private already.
std::string MakeProgramHomePrivate();

// A path a user gave, with a leading "~" or "~/" made the user's home (as
// for the program home above); other paths unchanged. Empty when it begins
// with "~" and there is no home.
std::string WithHomeExpanded(const std::string& path);

}  // namespace fervane::host
