#pragma once

#include <map>
#include <set>
#include <string>

namespace fervane::store {

// Which waiting messages have a "<message>.rcpt" record, for one forwarding
// phase: each folder is listed once, when its first message is asked about,
// so that a message without a record (nearly every one) costs no call to find
// that out. Only this program writes the records, and it tells the list of
// each it writes or removes.
class TDueRecords {
public:
    // False only when the message's folder was listed without its record and
    // none was written since; true when the folder could not be listed.
    bool MayHave(const std::string& messagePath);
    void Written(const std::string& messagePath);
    void Removed(const std::string& messagePath);

private:
    std::map<std::string, bool> FListed;  // folder -> whether its listing was read
    std::set<std::string> FPresent;       // the records found or written, by folder and name
};

}  // namespace fervane::store
