#pragma once

#include <string>

// The desktop entry that starts the program at login
// ($XDG_CONFIG_HOME/autostart/fervane.desktop): its text, and writing and
// removing it. An entry is ours when its Exec line names our program; one
// that does not is never replaced nor removed.
namespace fervane::host {

// One argument of an Exec line as the desktop entry rules write it: quoted
// when it holds a reserved character, with "\", "\"", "`" and "$" escaped
// inside the quotes, "%" doubled, and the backslashes escaped once more for
// the string value. Empty for an argument no Exec line can carry (a control
// character).
std::string ExecArgument(const std::string& argument);
// The entry for `program` (an absolute path), with "--home home" when
// `home` is set; empty when a path cannot be written into an Exec line.
std::string AutostartEntry(const std::string& program, const std::string& home);
// Whether the entry `text` starts `program`, or a program file named
// "fervane".
bool AutostartIsOurs(const std::string& text, const std::string& program);

// The entry's path; empty when there is no configuration folder.
std::string AutostartPath();
// The home to pass on: the program home when it is not the default one
// (then the configuration lives there too), else empty.
std::string AutostartHome();
bool AutostartPresent(const std::string& path = AutostartPath());
// Writes the entry atomically, its folder made when missing. False, with
// the reason in `error`, when it cannot be written or a foreign entry is
// in the way.
bool WriteAutostart(const std::string& program, const std::string& home, std::string& error,
                    const std::string& path = AutostartPath());
// Removes the entry when it is ours (none there: done). False, with the
// reason in `error`, when an entry stays.
bool RemoveAutostart(const std::string& program, std::string& error, const std::string& path = AutostartPath());

}  // namespace fervane::host
