#pragma once
// Regular expressions for the tests (std::regex, ECMAScript grammar), compiled in
// pattern.cpp alone: the standard library instantiates its whole regex engine in every
// object that matches with it, about 3 CPU-seconds for each batch of test files.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quvix::test {

// One match: where it starts in the text searched, and its groups.
struct PatternMatch {
    std::size_t position = 0;
    // [0] the whole match, [i] the i-th group ("" for a group that took no part).
    std::vector<std::string> groups;

    const std::string& operator[](std::size_t i) const { return groups.at(i); }
    std::size_t length() const { return groups.at(0).size(); }
};

class Pattern {
  public:
    // Throws std::regex_error for an expression that does not compile.
    explicit Pattern(const std::string& expression);

    // The whole text matches (std::regex_match).
    bool matches(const std::string& text) const;
    // The whole text matched, with its groups.
    std::optional<PatternMatch> match(const std::string& text) const;
    // The first match anywhere in the text (std::regex_search).
    std::optional<PatternMatch> search(const std::string& text) const;
    // A match that begins exactly at `from`; the text before it still counts for `^` and
    // `\b` (match_continuous, with match_prev_avail past the start).
    std::optional<PatternMatch> match_at(const std::string& text, std::size_t from) const;
    // Every match, left to right (std::sregex_iterator).
    std::vector<PatternMatch> search_all(const std::string& text) const;

  private:
    struct Compiled;
    std::shared_ptr<const Compiled> m_compiled;
};

// `text` as a whole matches `expression`.
bool pattern_matches(const std::string& text, const std::string& expression);

} // namespace quvix::test
