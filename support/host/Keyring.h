#pragma once

#include <string>

// A store of secrets by key outside the configuration file (the desktop's
// secret service, or a stand-in): read, write and remove, each answered with
// what became of it. An implementation never blocks longer than its own
// bound; a store that does not answer in time counts as unavailable.
namespace fervane::host {

enum class TKeyringStatus {
    Done,         // read, written or removed
    Missing,      // no entry of that key
    Unavailable,  // no store, locked, refused or no answer in time
};

struct TKeyringResult {
    TKeyringStatus status = TKeyringStatus::Unavailable;
    std::string secret;  // a read that was done: the secret
    std::string reason;  // unavailable: why, in words (never a secret)
};

class TKeyring {
public:
    virtual ~TKeyring() = default;
    virtual TKeyringResult Read(const std::string& key) = 0;
    virtual TKeyringResult Write(const std::string& key, const std::string& secret) = 0;
    // Removing a key that has no entry answers Missing.
    virtual TKeyringResult Remove(const std::string& key) = 0;
};

}  // namespace fervane::host
