/*
 * Works out the configuration file's path from the running executable: the link /proc/self/exe
 * gives the program name, which is cut to a lower-case stem and placed in the host's configuration
 * folder.
 */
#include "settings/ConfigFileName.h"

#include "support/host/Paths.h"

#include <QString>

#include <climits>
#include <unistd.h>

namespace fervane::settings {

std::string ConfigFileName(const std::string& programFile)
{
    std::string name = programFile.substr(programFile.rfind('/') == std::string::npos ? 0 : programFile.rfind('/') + 1);
    name = QString::fromStdString(name).toLower().toStdString();
    std::size_t dot = name.find('.');
    // A name without a dot is used whole; so is one that starts with its dot.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    // Reached for an empty path or one ending in "/", such as "/opt/".
    if (name.empty())
        name = "fervane";
    return name + ".ini";
}

std::string ProgramFileName()
{
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "fervane";
    std::string file(path, static_cast<std::size_t>(length));
    return file.substr(file.rfind('/') + 1);
}

std::string ConfigFilePath()
{
    return host::ConfigFolder() + "/" + ConfigFileName(ProgramFileName());
}

}  // namespace fervane::settings
