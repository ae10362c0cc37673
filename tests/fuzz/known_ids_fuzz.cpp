// The known-id list loader: any file contents load into ids that a rewrite
// of the list stores and loads back unchanged, with the forwarding records
// of each.

#include "store/ForwardedIds.h"
#include "store/KnownIds.h"
#include "tests/fuzz/FuzzInput.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace fervane::store;

namespace {

std::string ScratchFile()
{
    static const std::string path = [] {
        char folder[] = "/dev/shm/fervane-fuzz-XXXXXX";
        const char* made = ::mkdtemp(folder);
        FUZZ_CHECK(made != nullptr);
        return std::string(made) + "/box.uid";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = ScratchFile();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);

    std::vector<std::string> ids;
    FUZZ_CHECK(LoadKnownIds(path, ids));
    for (const auto& id : ids) {
        FUZZ_CHECK(!id.empty());
        FUZZ_CHECK(id.find('\n') == std::string::npos);
    }

    // Ids that a listing can give (no line break, no NUL) survive a rewrite.
    std::vector<std::string> storable;
    for (const auto& id : ids)
        if (id.find('\r') == std::string::npos && id.find('\0') == std::string::npos)
            storable.push_back(id);
    if (!SaveKnownIds(path, storable))
        return 0;  // refused as a whole is fine; a partial list is not
    std::vector<std::string> back;
    FUZZ_CHECK(LoadKnownIds(path, back));
    FUZZ_CHECK(back == storable);

    // The same contents with their records: each id once, and a rewrite
    // keeps what was recorded of every id it can store.
    f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
    std::vector<TKnownId> known;
    FUZZ_CHECK(LoadForwardedIds(path, known));
    std::vector<std::string> keep;
    std::vector<TKnownId> kept;
    for (const TKnownId& entry : known) {
        FUZZ_CHECK(!entry.id.empty() && entry.id.find('\n') == std::string::npos);
        FUZZ_CHECK(entry.forwarded >= 0);
        if (entry.id.find_first_of(std::string("\r\0", 2)) == std::string::npos && !IdFileRecordKind(entry.id)) {
            keep.push_back(entry.id);
            kept.push_back(entry);
        }
    }
    if (!RewriteForwardedIds(path, keep))
        return 0;
    std::vector<TKnownId> again;
    FUZZ_CHECK(LoadForwardedIds(path, again));
    FUZZ_CHECK(again.size() == kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        FUZZ_CHECK(again[i].id == kept[i].id);
        FUZZ_CHECK(again[i].forwarded == kept[i].forwarded);
        if (kept[i].forwarded == 0 && kept[i].file.find_first_of(std::string("\t\r\0", 3)) == std::string::npos)
            FUZZ_CHECK(again[i].file == kept[i].file);
    }
    ::unlink(path.c_str());
    return 0;
}
