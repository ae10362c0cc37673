// The known-id list loader: any file contents load into ids that a rewrite
// of the list stores and loads back unchanged.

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
    ::unlink(path.c_str());
    return 0;
}
