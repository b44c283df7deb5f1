#pragma once

// Deterministic random and damaged inputs for the robustness tests.

#include <cstddef>
#include <random>
#include <string>

namespace testutil {

inline std::string randomBytes(std::mt19937& rng, std::size_t maxLength) {
    std::string s(rng() % (maxLength + 1), '\0');
    for (char& c : s) c = static_cast<char>(rng() % 256);
    return s;
}

inline std::string randomFrom(std::mt19937& rng, std::size_t maxLength, const std::string& alphabet) {
    std::string s(rng() % (maxLength + 1), '\0');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

// One to three edits: a flipped bit, a byte put in (from `inserted`, or any byte
// when it is empty), a cut, an end cut off.
inline std::string mutate(std::string s, std::mt19937& rng, const std::string& inserted = {}) {
    const unsigned edits = 1 + rng() % 3;
    for (unsigned e = 0; e < edits; ++e) {
        const std::size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 4) {
        case 0:
            if (!s.empty()) s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8)));
            break;
        case 1:
            s.insert(at, 1, inserted.empty() ? static_cast<char>(rng() % 256) : inserted[rng() % inserted.size()]);
            break;
        case 2:
            s.erase(at, 1 + rng() % 8);
            break;
        default:
            s.resize(at);
            break;
        }
    }
    return s;
}

}  // namespace testutil
