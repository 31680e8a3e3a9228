/*
 * Finds version texts in tool output, parses and orders them, and judges a Node.js version against
 * an npm-style range. The ordering functions and the range check go through parse_tool_version, so
 * a text that does not parse gives no order and an Unknown answer. A range is cut at "||" into
 * alternatives, and each one is turned into plain lower and upper bounds that must hold together;
 * one alternative that holds is enough. Helpers pass string views into the caller's text, which
 * must outlive them, while parsed pre-release parts and found versions are copied.
 */
#include "services/tools/tool_versions.h"

#include <array>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <tuple>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::services::tools {

namespace {

// The finder's \w and \d are Unicode-aware (a pre-release tag in any script is kept whole),
// which std::regex cannot do; invalid UTF-8 in a tool's output is matched around, not refused.
const pcre2_code* version_finder() {
    // Compiled on the first call and kept until the process ends. Initialisation of a function
    // static is thread-safe, and the compiled code can be shared between threads because each
    // match brings its own match data.
    static pcre2_code* code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // Three numbers are required, so "1.2" is not found. In "tool 1.2.3-beta.1+build.5 (x64)"
        // the match is "1.2.3-beta.1+build.5".
        const char* pattern = R"(\d+\.\d+\.\d+(-[\w.]+)?(\+[\w.-]+)?)";
        pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                             PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        if (!compiled) throw std::logic_error("Invalid version regex");
        return compiled;
    }();
    return code;
}

// Case is folded and \d read as in Unicode, like the finder: build metadata is whatever the
// finder let through after a "+".
const pcre2_code* dev_build_detector() {
    static pcre2_code* code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // The first alternative takes a commit count and hash at the very start, such as
        // "12.gabc123", with at least four hex digits after the "g". The second needs a whole
        // dot-separated part: "build.dirty" matches, "devel" does not.
        const char* pattern = R"(^\d+\.g[0-9a-f]{4,}|(^|\.)(canary|nightly|dev|dirty|snapshot)(\.|$))";
        pcre2_code* compiled =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        if (!compiled) throw std::logic_error("Invalid dev-local regex");
        return compiled;
    }();
    return code;
}

bool is_dev_build_metadata(std::string_view build) {
    const pcre2_code* code = dev_build_detector();
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!data) return false;
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(build.data()), build.size(), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    // PCRE2 returns a negative number both for no match and for an error, so a failed match counts
    // as an ordinary build. Zero would mean too small an offset vector, which cannot happen with
    // data created from the pattern.
    return rc > 0;
}

// Reads a text made only of ASCII digits that fits in 64 bits. "007" gives 7; an empty text, "+1",
// "1a" and 18446744073709551616 give none. Digits of other scripts, which the finder accepts, are
// refused here.
std::optional<std::uint64_t> decimal_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// Callers rely on this to refuse a missing number, since decimal_u64 rejects the empty piece.
std::vector<std::string_view> split_on(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// Orders two pre-release parts: numbers by value, so 2 comes before 10, a number before a text,
// and two texts byte by byte.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const auto na = decimal_u64(a);
    const auto nb = decimal_u64(b);
    if (na && nb) return *na <=> *nb;
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// ---- Node.js ranges ----------------------------------------------------------------------

using Triple = std::array<std::uint64_t, 3>;

// One bound of a range. The operator is a view, so it must point at text that outlives the
// comparator; the functions below store only string literals in it.
struct NodeRangeComparator {
    std::string_view op; // ">=", ">", "<=", "<"
    Triple version;
    bool matches(const Triple& v) const {
        // Arrays compare from the first element on, so the major number decides before the minor
        // and the patch.
        const auto c = v <=> version;
        if (op == ">=") return c >= 0;
        if (op == ">") return c > 0;
        if (op == "<=") return c <= 0;
        return c < 0;
    }
};

// Returns the numbers given before a wildcard or the end: "v18" gives {18}, "1.2.x" gives {1, 2},
// "*" gives an empty list. The length tells the later steps how precise the range was, which
// padding to three numbers would hide.
std::optional<std::vector<std::uint64_t>> parse_range_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    // A pre-release or build part is dropped, so a bound of 20.0.0-rc.1 is read as 20.0.0.
    if (const auto cut = text.find_first_of("-+"); cut != std::string_view::npos) text = text.substr(0, cut);
    std::vector<std::uint64_t> numbers;
    for (std::string_view piece : split_on(text, '.')) {
        // Reading stops at the wildcard, and whatever follows it is not looked at.
        if (piece == "*" || piece == "x" || piece == "X") break;
        auto n = decimal_u64(piece);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // padded() writes into three slots without a check of its own and relies on this limit.
    if (numbers.size() > 3) return std::nullopt;
    return numbers;
}

Triple padded(const std::vector<std::uint64_t>& partial) {
    Triple t{0, 0, 0};
    for (std::size_t i = 0; i < partial.size(); ++i) t[i] = partial[i];
    return t;
}

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// `v` one higher at `at`, the later numbers zero. A number at the top of its range carries into
// the one before it (1.<max> and one is 2.0.0), as the bound is meant; past the major there is
// no such version and the answer is none. Wrapping to 0 instead would turn "<=<max>" into a
// bound nothing meets, and a bad range from the registry would block an update.
std::optional<Triple> raised(Triple v, std::size_t at) {
    // For example {1, 2, 9} raised at 1 becomes {1, 3, 0}.
    for (std::size_t i = at + 1; i < 3; ++i) v[i] = 0;
    // The test happens before the decrement, so the unsigned index runs from `at` down to 0 and
    // the loop ends without using a wrapped value.
    for (std::size_t i = at + 1; i-- > 0;) {
        if (v[i] != kTop) {
            ++v[i];
            return v;
        }
        v[i] = 0;
    }
    return std::nullopt;
}

// The first version past everything the partial one covers: {18} gives 19.0.0 and {1, 2} gives
// 1.3.0. The list must not be empty, or the index would wrap; node_range_comparators handles that
// case before calling.
std::optional<Triple> bump_partial_version(const std::vector<std::uint64_t>& partial) {
    return raised(padded(partial), partial.size() - 1);
}

// "< bound"; a bound above every version holds for all of them.
std::vector<NodeRangeComparator> below(const std::optional<Triple>& bound) {
    // An empty list adds no condition, and the check in node_range_satisfied starts from true.
    if (!bound) return {};
    return {{"<", *bound}};
}

// ">= bound"; a bound above every version holds for none of them.
NodeRangeComparator at_least(const std::optional<Triple>& bound) {
    if (!bound) return {">", Triple{kTop, kTop, kTop}};
    return {">=", *bound};
}

std::vector<NodeRangeComparator> with(NodeRangeComparator first, std::vector<NodeRangeComparator> rest) {
    rest.insert(rest.begin(), first);
    return rest;
}

// Turns one operator and a possibly partial version into bounds. An operator that none of the
// branches takes is treated as "~": ~1 ends before 2.0.0, while ~1.2 and ~1.2.3 both end before
// 1.3.0.
std::optional<std::vector<NodeRangeComparator>> node_range_comparators(std::string_view op,
                                                                       const std::vector<std::uint64_t>& partial) {
    const std::size_t n = partial.size();
    const Triple v = padded(partial);
    // A bare wildcard accepts every version and needs no bound. Nothing can be below or above
    // every version, so "<*" and ">*" count as unreadable.
    if (n == 0) {
        if (op == "<" || op == ">") return std::nullopt;
        return std::vector<NodeRangeComparator>{};
    }
    const bool full = n == 3;
    // There is no equality operator, so 1.2.3 becomes two inclusive bounds, while 1.2 becomes
    // >=1.2.0 and <1.3.0.
    if (op.empty() || op == "=") {
        if (full) return std::vector<NodeRangeComparator>{{">=", v}, {"<=", v}};
        return with({">=", v}, below(bump_partial_version(partial)));
    }
    if (op == "<") return std::vector<NodeRangeComparator>{{"<", v}};
    // A partial version stands for all it covers: ">18" starts at 19.0.0, and "<=18" below ends
    // before 19.0.0.
    if (op == ">")
        return full ? std::vector<NodeRangeComparator>{{">", v}}
                    : std::vector<NodeRangeComparator>{at_least(bump_partial_version(partial))};
    if (op == ">=") return std::vector<NodeRangeComparator>{{">=", v}};
    if (op == "<=") return full ? std::vector<NodeRangeComparator>{{"<=", v}} : below(bump_partial_version(partial));
    // The caret keeps the leftmost non-zero number fixed: ^1.2.3 ends before 2.0.0, ^0.2.3 before
    // 0.3.0 and ^0.0.3 before 0.0.4. With only zeros given, the last given number is raised: ^0
    // ends before 1.0.0 and ^0.0 before 0.1.0.
    if (op == "^") {
        std::optional<Triple> c;
        if (n == 1 || v[0] > 0)
            c = raised(v, 0);
        else if (v[1] > 0 || n == 2)
            c = raised(v, 1);
        else
            c = raised(v, 2);
        return with({">=", v}, below(c));
    }
    // "~"
    return with({">=", v}, below(raised(v, n == 1 ? 0 : 1)));
}

std::string_view strip_operator(std::string_view& term) {
    // The two-character operators must come first; otherwise ">=18" would lose only its ">" and
    // leave "=18", which is no version.
    for (std::string_view op : {">=", "<=", ">", "<", "=", "^", "~"})
        if (term.starts_with(op)) {
            term.remove_prefix(op.size());
            return op;
        }
    return {};
}

// Length of the white-space character at `at` (Unicode White_Space: a range copied from a page
// may hold a no-break space), or 0 when another character starts there.
std::size_t white_space_length(std::string_view text, std::size_t at) {
    // At least one byte, so split_white moves forward even if the sequence length comes back as 0.
    const std::size_t len = std::max<std::size_t>(core::text::utf8_sequence_length(text, at), 1);
    return core::text::trim_white_space(text.substr(at, len)).empty() ? len : 0;
}

std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> terms;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size()) {
            const std::size_t skip = white_space_length(text, i);
            if (skip == 0) break;
            i += skip;
        }
        const std::size_t start = i;
        while (i < text.size() && white_space_length(text, i) == 0) ++i;
        // After trailing white space nothing is left, and no empty term is added.
        if (i > start) terms.push_back(text.substr(start, i - start));
    }
    return terms;
}

// Comparators of one alternative, or none when it does not read.
std::optional<std::vector<NodeRangeComparator>> alternative_comparators(std::string_view alternative) {
    // An empty alternative has no terms and ends as an empty list, which every version meets.
    const auto terms = split_white(alternative);
    std::vector<NodeRangeComparator> all;
    auto add = [&all](std::string_view op, std::string_view version) {
        auto partial = parse_range_version(version);
        if (!partial) return false;
        auto cs = node_range_comparators(op, *partial);
        if (!cs) return false;
        all.insert(all.end(), cs->begin(), cs->end());
        return true;
    };
    // A hyphen range needs white space around the hyphen. "1.2 - 2" becomes >=1.2.0 and <3.0.0,
    // because the upper end is partial. It is handled before the loop, where a lone "-" would not
    // read as a version.
    if (terms.size() == 3 && terms[1] == "-") {
        if (!add(">=", terms[0]) || !add("<=", terms[2])) return std::nullopt;
        return all;
    }
    // Holds an operator written apart from its version, so ">= 18" reads like ">=18". A second
    // operator before the version arrives, as in ">= <18", makes the alternative unreadable.
    std::string_view pending;
    for (std::string_view term : terms) {
        std::string_view op = strip_operator(term);
        if (!pending.empty()) {
            if (!op.empty()) return std::nullopt;
            op = pending;
            pending = {};
        }
        if (term.empty()) {
            if (op.empty()) return std::nullopt;
            pending = op;
            continue;
        }
        if (!add(op, term)) return std::nullopt;
    }
    // An operator still waiting at the end, as in ">=18 <", has no version to apply to.
    if (!pending.empty()) return std::nullopt;
    return all;
}

} // namespace

std::optional<ParsedToolVersion> parse_tool_version(std::string_view text) {
    text = core::text::trim_white_space(text);
    // Build metadata is cut off before the hyphen is searched for, since it may contain hyphens
    // itself: in "1.2.3+a-b" there is no pre-release. Ordinary metadata is then forgotten and
    // plays no part in ordering.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        if (is_dev_build_metadata(text.substr(plus + 1))) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view core = text;
    std::optional<std::string_view> pre;
    // Only the first hyphen separates, so later ones stay inside the pre-release text.
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
    }
    const auto parts = split_on(core, '.');
    // Exactly three numbers are needed. A leading "v" is not accepted either, so callers remove it
    // first.
    if (parts.size() != 3) return std::nullopt;
    ParsedToolVersion v;
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = decimal_u64(parts[i]);
        if (!n) return std::nullopt;
        *fields[i] = *n;
    }
    if (pre) {
        v.pre_release.emplace();
        for (std::string_view id : split_on(*pre, '.')) v.pre_release->emplace_back(id);
    }
    return v;
}

std::optional<std::strong_ordering> compare_tool_versions(std::string_view a, std::string_view b) {
    const auto pa = parse_tool_version(a);
    const auto pb = parse_tool_version(b);
    if (!pa || !pb) return std::nullopt;
    if (auto c = std::tie(pa->major, pa->minor, pa->patch) <=> std::tie(pb->major, pb->minor, pb->patch); c != 0)
        return c;
    // With equal numbers, a release stands above its own pre-releases: 1.0.0 is greater than
    // 1.0.0-rc.1.
    if (!pa->pre_release && !pb->pre_release) return std::strong_ordering::equal;
    if (!pa->pre_release) return std::strong_ordering::greater;
    if (!pb->pre_release) return std::strong_ordering::less;
    const auto& ia = *pa->pre_release;
    const auto& ib = *pb->pre_release;
    for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i)
        if (auto c = compare_identifiers(ia[i], ib[i]); c != 0) return c;
    // When all shared parts are equal the longer list is greater, so "rc" comes before "rc.1".
    return ia.size() <=> ib.size();
}

std::optional<std::string> find_version(std::string_view text) {
    const pcre2_code* code = version_finder();
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!data) return std::nullopt;
    std::optional<std::string> found;
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
    if (rc > 0) {
        // The first pair holds the byte offsets of the whole match. It lives inside the match data
        // and must be read before that is freed.
        const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data);
        found = std::string(text.substr(span[0], span[1] - span[0]));
    }
    pcre2_match_data_free(data);
    return found;
}

std::string extract_version_text(std::string_view text) {
    if (auto found = find_version(text)) return *found;
    return std::string(text);
}

std::optional<std::string> plausible_version(std::string_view text) {
    const auto parsed = parse_tool_version(text);
    // 2024.1.15 is refused here although it parses.
    if (!parsed || parsed->major >= 1000) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> drop_stale_latest(const std::optional<std::string>& latest,
                                             const std::optional<std::string>& installed) {
    if (latest && installed)
        if (auto c = compare_tool_versions(*installed, *latest); c && *c > 0) return std::nullopt;
    return latest;
}

RangeAnswer node_range_satisfied(std::string_view range, std::string_view node_version) {
    std::string_view text = core::text::trim_white_space(node_version);
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    const auto parsed = parse_tool_version(text);
    if (!parsed) return RangeAnswer::Unknown;
    // Only the three numbers are judged: a pre-release such as 22.0.0-rc.1 counts as 22.0.0.
    const Triple version{parsed->major, parsed->minor, parsed->patch};
    bool any_invalid = false;
    std::size_t start = 0;
    for (;;) {
        const auto at = range.find("||", start);
        const auto alternative =
            range.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (auto comparators = alternative_comparators(alternative)) {
            bool all = true;
            for (const auto& c : *comparators) all = all && c.matches(version);
            // One alternative that holds settles the answer, even when another could not be read.
            // For "^18 || >=20", 20.1.0 passes by the second alternative and 19.1.0 fails both.
            if (all) return RangeAnswer::Yes;
        } else {
            any_invalid = true;
        }
        if (at == std::string_view::npos) break;
        start = at + 2;
    }
    // An unreadable alternative might have accepted the version, so a definite No needs every
    // alternative to have been read.
    return any_invalid ? RangeAnswer::Unknown : RangeAnswer::No;
}

std::string join_last_lines(std::string_view text, std::size_t count) {
    auto lines = split_on(text, '\n');
    // Compared before subtracting, because the sizes are unsigned. The empty piece after a final
    // newline counts too: the last two of "a\nb\n" give "b\n".
    const std::size_t skip = lines.size() > count ? lines.size() - count : 0;
    std::string out;
    for (std::size_t i = skip; i < lines.size(); ++i) {
        if (i > skip) out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace quvix::services::tools
