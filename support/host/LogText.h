#pragma once

#include <string>
#include <string_view>

namespace fervane::host {

// Text from outside (a decoded Subject or From, a server's reply, a file
// name) made fit for one line of a log: a line break (CR LF, CR or LF) and a
// tab become one blank, every other control character (ESC and the rest of
// C0, DEL, and the C1 controls U+0080..U+009F written in UTF-8) becomes "?".
// So no text can begin a log line of its own or drive a terminal that shows
// the log. Everything else, UTF-8 included, is kept as it is.
std::string LogSafe(std::string_view text);

}  // namespace fervane::host
