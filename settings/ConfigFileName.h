#pragma once

#include <string>

// The configuration file is named after the program file: its name without
// the folder, in lower case, up to its first ".", then ".ini" ("fervane"
// and "Fervane.Beta.bin" both give "fervane.ini").
namespace fervane::settings {

std::string ConfigFileName(const std::string& programFile);
// The name of the running program's file (without its folder).
std::string ProgramFileName();
// host::ConfigFolder() + "/" + ConfigFileName(ProgramFileName()).
std::string ConfigFilePath();

}  // namespace fervane::settings
