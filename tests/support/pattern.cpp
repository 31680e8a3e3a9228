// The one object of the tests that instantiates std::regex.

#include "support/pattern.h"

#include <iterator>
#include <regex>

namespace quvix::test {

// Defined here so that the header needs no <regex>; copies of a Pattern share one compiled,
// immutable expression.
struct Pattern::Compiled {
    std::regex regex;
};

namespace {

// Copies the groups into strings, since an smatch only holds iterators into the searched text.
// `offset` is where the search began, as m.position counts from there: a match_at from 14 gives 0
// + 14.
PatternMatch pattern_match_of(const std::smatch& m, std::size_t offset) {
    PatternMatch out;
    out.position = offset + static_cast<std::size_t>(m.position(0));
    out.groups.reserve(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) out.groups.push_back(m[i].str());
    return out;
}

} // namespace

Pattern::Pattern(const std::string& expression)
    : m_compiled(std::make_shared<const Compiled>(Compiled{std::regex(expression)})) {}

bool Pattern::matches(const std::string& text) const { return std::regex_match(text, m_compiled->regex); }

std::optional<PatternMatch> Pattern::match(const std::string& text) const {
    std::smatch m;
    if (!std::regex_match(text, m, m_compiled->regex)) return std::nullopt;
    return pattern_match_of(m, 0);
}

std::optional<PatternMatch> Pattern::search(const std::string& text) const {
    std::smatch m;
    if (!std::regex_search(text, m, m_compiled->regex)) return std::nullopt;
    return pattern_match_of(m, 0);
}

std::optional<PatternMatch> Pattern::match_at(const std::string& text, std::size_t from) const {
    // `from` equal to the size is allowed, and an empty match can still succeed there.
    if (from > text.size()) return std::nullopt;
    auto flags = std::regex_constants::match_continuous;
    // Lets the engine look at the character before `from` for `^` and `\b`; at 0 there is none to
    // read.
    if (from > 0) flags |= std::regex_constants::match_prev_avail;
    std::smatch m;
    if (!std::regex_search(text.cbegin() + static_cast<std::ptrdiff_t>(from), text.cend(), m, m_compiled->regex, flags))
        return std::nullopt;
    return pattern_match_of(m, from);
}

std::vector<PatternMatch> Pattern::search_all(const std::string& text) const {
    std::vector<PatternMatch> out;
    // Positions already count from the start of the text, even for later matches, hence offset 0.
    for (std::sregex_iterator it(text.begin(), text.end(), m_compiled->regex), end; it != end; ++it)
        out.push_back(pattern_match_of(*it, 0));
    return out;
}

bool pattern_matches(const std::string& text, const std::string& expression) {
    // Compiles the expression on each call; keep a Pattern for repeated use.
    return Pattern(expression).matches(text);
}

} // namespace quvix::test
