#pragma once

// A small deterministic mutator for the decoder fuzz drivers: it derives
// inputs from seed texts by flipping, inserting, deleting, duplicating and
// splicing bytes, with a fixed random seed so every run checks the same
// inputs.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::testing_support {

class FuzzMutator {
public:
    explicit FuzzMutator(std::vector<std::string> seeds, std::uint32_t seed = 20260314)
        : m_seeds(std::move(seeds))
        , m_random(seed)
    {
    }

    // A new input: one seed with one to eight mutations applied.
    std::string next()
    {
        std::string input = m_seeds[pick(m_seeds.size())];
        const std::size_t rounds = 1 + pick(8);
        for (std::size_t round = 0; round < rounds; ++round) {
            mutate(input);
        }
        return input;
    }

private:
    std::size_t pick(std::size_t bound)
    {
        return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random);
    }

    // Bytes that matter to the grammars under test, and some that break UTF-8.
    std::string_view token()
    {
        static const std::vector<std::string_view> tokens{"/",
                                                          "#",
                                                          "%",
                                                          "%2F",
                                                          "%00",
                                                          "?",
                                                          "&",
                                                          "=",
                                                          ":",
                                                          "://",
                                                          ".",
                                                          "-",
                                                          "0",
                                                          "9",
                                                          "4294967296",
                                                          "-1",
                                                          "\"",
                                                          "\\",
                                                          "{",
                                                          "}",
                                                          "[",
                                                          "]",
                                                          ",",
                                                          "null",
                                                          "true",
                                                          "1e999",
                                                          "0.5",
                                                          " ",
                                                          "\n",
                                                          "\r\n",
                                                          "\u00e9",
                                                          "e\u0301",
                                                          "\u2013",
                                                          "\xff",
                                                          "\xc3",
                                                          "\xe2\x80",
                                                          "\xf0\x9f\x98\x80",
                                                          "github.com",
                                                          ".git",
                                                          "url=",
                                                          "com.dornfeld.quillet://open?url=",
                                                          "\"LEFT\"",
                                                          "\"RIGHT\"",
                                                          "\"left\"",
                                                          "-5",
                                                          "5001",
                                                          "\"\""};
        return tokens[pick(tokens.size())];
    }

    void mutate(std::string& input)
    {
        const std::size_t at = pick(input.size() + 1);
        switch (pick(6)) {
        case 0:
            if (!input.empty()) {
                input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
            }
            break;
        case 1:
            input.insert(at, token());
            break;
        case 2:
            input.erase(at, pick(16) + 1);
            break;
        case 3: {
            const std::size_t length = std::min<std::size_t>(input.size() - std::min(at, input.size()), pick(64) + 1);
            const std::string part = input.substr(std::min(at, input.size()), length);
            input.insert(pick(input.size() + 1), part);
            break;
        }
        case 4: {
            const std::string& other = m_seeds[pick(m_seeds.size())];
            const std::size_t from = pick(other.size() + 1);
            input.insert(at, other.substr(from, pick(128) + 1));
            break;
        }
        default:
            if (!input.empty()) {
                input[pick(input.size())] = static_cast<char>(pick(256));
            }
            break;
        }
    }

    std::vector<std::string> m_seeds;
    std::mt19937 m_random;
};

} // namespace quillet::testing_support
