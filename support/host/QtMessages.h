#pragma once

// Qt's own messages (a missing runtime folder, a platform plugin's notes) in
// a run without windows: never on standard error, which cron mails, but
// handed to a sink, the program's error log. Those that come before a sink
// is set are kept (a few warnings) and handed on when one is; those after the sink is
// gone are dropped. A fatal message still goes to standard error, as Qt
// ends the process after it.

#include <functional>
#include <string>

namespace fervane::host {

using TQtMessageSink = std::function<void(const std::string& text)>;

// Installs the handler (once; later calls change nothing).
void RouteQtMessages();
// Sets the sink (empty: none).
void SetQtMessageSink(TQtMessageSink sink);

}  // namespace fervane::host
