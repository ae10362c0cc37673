#pragma once

#include "smtp/MessageComposer.h"

#include <string>

namespace fervane::smtp {

// One content line and its CR LF, handed to the sink.
inline void SendLine(TContentSink& sink, std::string line)
{
    line += "\r\n";
    sink.SendContent(line);
}

// The name of a file without its folders, as notices and parts show it.
inline std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace fervane::smtp
