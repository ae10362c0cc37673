#pragma once

// Open windows take up the texts of a newly selected language when they are
// told of it: every top-level window then receives an event of this type.
namespace fervane::support {

inline constexpr int kLanguageChangedEvent = 1024 + 1500;

// Installs the notice to the open windows as the language notice. Without an
// application with windows (a headless run) the notice reaches nobody.
void TellWindowsOfLanguageChanges();

}  // namespace fervane::support
