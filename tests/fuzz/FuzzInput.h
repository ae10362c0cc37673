#pragma once

// Cuts a fuzz input into a run of pieces of the sizes it names itself, so
// that readers fed block by block see every split of the same bytes.
//
// The first byte seeds the piece sizes (1..64, or the rest at once when 0);
// the remaining bytes are the content.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fervane::fuzz {

inline std::vector<std::string_view> Pieces(const std::uint8_t* data, std::size_t size, std::string_view& content)
{
    std::vector<std::string_view> pieces;
    if (size == 0) {
        content = {};
        return pieces;
    }
    std::uint32_t seed = data[0];
    content = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t n = content.size() - at;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            n = std::min<std::size_t>(n, 1 + (seed >> 16) % 64);
        }
        pieces.push_back(content.substr(at, n));
        at += n;
    }
    return pieces;
}

// Stops the run with a message when an invariant does not hold.
[[noreturn]] void Broken(const char* what);

#define FUZZ_CHECK(cond)                                   \
    do {                                                   \
        if (!(cond))                                       \
            ::fervane::fuzz::Broken(#cond " at " __FILE__); \
    } while (0)

}  // namespace fervane::fuzz
