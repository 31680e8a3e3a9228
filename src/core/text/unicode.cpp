/*
 * Decodes, checks and repairs UTF-8, maps case, classifies and trims characters, and turns file
 * paths into text and back. One decoder, which yields U+FFFD for a bad byte and moves on, feeds
 * case mapping, trimming and one of the repairs, and encode_utf8 turns code points back into
 * bytes. Case and class questions beyond ASCII are answered by binary search in the included
 * tables. The two repairs differ in how many replacements a broken sequence gives, so they are not
 * interchangeable.
 */
#include "core/text/unicode.h"

#include "core/text/ascii.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

namespace quvix::core::text {

namespace {

// ---- UTF-8 -------------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos` and advances it; ill-formed sequences give U+FFFD and
// skip one byte.
char32_t decode_utf8_at(std::string_view s, std::size_t& pos) {
    // The caller makes sure that pos is below s.size(); the first byte is read unchecked.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the length, the first payload bits and the smallest code point that
    // needs that length.
    if ((b0 & 0xE0) == 0xC0)
        len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, cp = b0 & 0x07, min = 0x10000;
    else {
        ++pos;
        return kReplacement;
    }
    if (pos + len > s.size()) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0, below its
    // minimum of 0x80, and ends as two replacements, because only one byte is skipped each time.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += len;
    return cp;
}

// A stretch of characters, both ends included, that map by adding delta. Only each step-th one
// counted from first has a mapping: with first 0x100, step 2 and delta 1, 0x102 gives 0x103 and
// 0x101 stays. step must not be 0, as it is a divisor.
struct LowerRun {
    char32_t first, last;
    std::int32_t delta;
    std::uint8_t step;
};
// Both ends belong to the range.
struct CodeRange {
    char32_t first, last;
};
// A character whose upper case is listed outright, as up to three code points, instead of computed
// from a run.
struct UpperSpecial {
    char32_t c;
    char32_t upper[3]; // unused places are 0
};

#include "core/text/alphabetic_numeric_table.inc"
#include "core/text/alphanumeric_table.inc"
#include "core/text/lower_case_table.inc"
#include "core/text/upper_case_table.inc"

// The table must be sorted by first and its ranges must not overlap: the search finds the first
// range starting past c, so the one before it is the only one that can hold c. Null means c lies
// before the table or in a gap.
template <class T, std::size_t N> const T* run_holding(const T (&table)[N], char32_t c) {
    const T* it =
        std::upper_bound(std::begin(table), std::end(table), c, [](char32_t v, const T& r) { return v < r.first; });
    if (it == std::begin(table)) return nullptr;
    --it;
    return c <= it->last ? it : nullptr;
}

// The lower-case mapping of one character where it is one code point (every character but
// U+0130, which the caller handles); the character itself where it has none.
char32_t lower_one(char32_t c) {
    if (c < 0x80) return static_cast<unsigned char>(ascii_lower(static_cast<char>(c)));
    const LowerRun* run = run_holding(kLowerRuns, c);
    // A character inside the run but between its steps has no mapping.
    if (!run || (c - run->first) % run->step != 0) return c;
    // Signed arithmetic, since delta may be negative.
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

bool is_case_ignorable(char32_t c) { return run_holding(kCaseIgnorableRanges, c) != nullptr; }
bool is_cased(char32_t c) { return run_holding(kCasedRanges, c) != nullptr; }

// A capital sigma takes the final form when a cased letter comes before it and none after,
// looking past case-ignorable characters (apostrophes, combining marks) both ways.
bool sigma_is_final(const char32_t* cps, std::size_t n, std::size_t at) {
    std::size_t j = at;
    while (j > 0 && is_case_ignorable(cps[j - 1])) --j;
    // A sigma with no letter before it keeps the ordinary form, even when it stands alone.
    if (j == 0 || !is_cased(cps[j - 1])) return false;
    std::size_t k = at + 1;
    while (k < n && is_case_ignorable(cps[k])) ++k;
    return k == n || !is_cased(cps[k]);
}

std::vector<char32_t> decode_all(std::string_view s) {
    std::vector<char32_t> out;
    // A code point takes at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) out.push_back(decode_utf8_at(s, pos));
    return out;
}

} // namespace

// Every character here is below U+10000 and so takes at most three bytes in UTF-8;
// trim_white_space counts on that when it steps back from the end.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Appends cp as given, without checking for surrogates or the upper limit; that is left to the
// caller.
void encode_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 82 AC: its top 4 bits, then the middle 6, then the low 6.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string_view trim_white_space(std::string_view text) {
    // Most texts begin and end with a plain ASCII character that is no space: nothing to
    // decode then (a byte below 0x80 is a whole character).
    const auto plain = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x80 && b != 0x20 && (b < 0x09 || b > 0x0D);
    };
    // The result is a view into the caller's storage, in this case and below, and must not outlive
    // it.
    if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
    // Decode from the front until a non-space; from the back by stepping over whole
    // sequences (the longest white-space character is three bytes long).
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Decoding moves a copy, so begin stays in front of the first character that is no space.
        std::size_t next = begin;
        if (!is_white_space(decode_utf8_at(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        bool trimmed = false;
        // Tries the last one, two and three bytes as one character, never reaching back before
        // begin. For a final E3 80 80 the first two tries start on a continuation byte and fail;
        // the third decodes U+3000.
        for (std::size_t len = 1; len <= 3 && len <= end - begin; ++len) {
            std::size_t start = end - len;
            std::size_t pos = start;
            char32_t c = decode_utf8_at(text, pos);
            // The decoder must have used up exactly these bytes, or the character found is not the
            // last one.
            if (pos == end && is_white_space(c)) {
                end = start;
                trimmed = true;
                break;
            }
        }
        if (!trimmed) break;
    }
    return text.substr(begin, end - begin);
}

namespace {

// The full mapping over code points; `emit` receives each code point of the result.
template <class Emit> void lower_code_points(const char32_t* cps, std::size_t n, Emit&& emit) {
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = cps[i];
        if (c == 0x0130) { // capital I with dot: small i followed by a combining dot above
            emit(U'i');
            emit(char32_t{0x0307});
            continue;
        }
        if (c == 0x03A3) { // capital sigma: final form at the end of a word
            emit(sigma_is_final(cps, n, i) ? char32_t{0x03C2} : char32_t{0x03C3});
            continue;
        }
        emit(lower_one(c));
    }
}

} // namespace

std::string to_lower(std::string_view text) {
    // The whole text is decoded first because the sigma rule looks at characters on both sides.
    std::vector<char32_t> cps = decode_all(text);
    std::string out;
    out.reserve(text.size());
    lower_code_points(cps.data(), cps.size(), [&](char32_t c) { encode_utf8(c, out); });
    return out;
}

std::u32string to_lower(std::u32string_view cps) {
    std::u32string out;
    out.reserve(cps.size());
    lower_code_points(cps.data(), cps.size(), [&](char32_t c) { out.push_back(c); });
    return out;
}

// Must agree with lower_code_points, where U+0130 is the one character that emits two code points.
std::size_t lower_case_length(char32_t c) { return c == 0x0130 ? 2 : 1; }

std::string to_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = decode_utf8_at(text, pos);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            continue;
        }
        // Listed characters are looked up before the runs, as a run can only give one code point.
        // The search needs the table sorted by c and stops at the first entry not below it, hence
        // the test for equality.
        const UpperSpecial* special = std::lower_bound(std::begin(kUpperSpecials), std::end(kUpperSpecials), c,
                                                       [](const UpperSpecial& s, char32_t v) { return s.c < v; });
        if (special != std::end(kUpperSpecials) && special->c == c) {
            for (char32_t u : special->upper)
                if (u != 0) encode_utf8(u, out);
            continue;
        }
        // Runs for upper case follow the same first, step and delta rule as in lower_one.
        const LowerRun* run = run_holding(kUpperRuns, c);
        if (run && (c - run->first) % run->step == 0)
            encode_utf8(static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta), out);
        else
            encode_utf8(c, out);
    }
    return out;
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return run_holding(kAlphanumericRanges, c) != nullptr;
}

// Differs from is_alphanumeric only in the table asked beyond ASCII.
bool is_alphabetic_or_numeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return run_holding(kAlphabeticOrNumericRanges, c) != nullptr;
}

// Each undecodable byte gives its own U+FFFD, so positions in the result are not byte offsets.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_utf8_at(text, pos));
    return out;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time: the common case, and whole files are checked.
        if (i + 8 <= s.size()) {
            // Copied with memcpy because the text may start at any alignment.
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // A byte outside ASCII has its top bit set; the mask tests all eight, whatever the
            // byte order.
            if ((w & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        // Reached for a block with a non-ASCII byte and for the last few bytes; one character is
        // passed, then the block test is tried again.
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

// at must be inside the text and at the start of an ill-formed sequence, as first_invalid_utf8
// returns it; nothing here confirms that.
std::string describe_invalid_utf8(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t needed = 0;
    // Limits for the second byte: after E0 or F0 a lower one would make an overlong form, after ED
    // a higher one a surrogate, after F4 a value past U+10FFFF.
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    }
    // The sequence's longest start that could still have become a character.
    std::size_t length = 1;
    // E2 82 at the end of the text is incomplete; E2 82 41 breaks at the third byte and is
    // reported as 2 bytes. A byte that can start nothing leaves needed at 0 and length at 1.
    for (; length <= needed; ++length) {
        if (at + length >= text.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(at);
        const auto next = static_cast<unsigned char>(text[at + length]);
        if (next < lower || next > upper) break;
        // Only the second byte has narrower limits.
        lower = 0x80;
        upper = 0xBF;
    }
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(at);
}

// Gives 1 to 4 for a well-formed sequence, and 0 for an ill-formed or cut-off one or an index past
// the end.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 1;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
        n = 3;
        min = 0x10000;
    } else {
        return 0;
    }
    // n counts the continuation bytes; the shifted mask keeps the lead's payload: 0x1F, 0x0F or
    // 0x07 for n of 1, 2 or 3.
    std::uint32_t cp = c & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
        if (i + k >= s.size()) return 0;
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n + 1;
}

// One replacement for each bad byte: a cut-off E2 82 becomes two U+FFFD here and one in
// to_valid_utf8_by_sequence.
std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) encode_utf8(decode_utf8_at(text, pos), out);
    return out;
}

std::string to_valid_utf8_by_sequence(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    // needed is the number of continuation bytes the open sequence calls for, 0 between
    // characters; seen counts those read, and lower and upper bound the next one.
    int needed = 0;
    int seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (b <= 0x7F) {
                out.push_back(static_cast<char>(b));
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                code_point = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                code_point = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                code_point = b & 0x07;
            } else {
                // A stray continuation byte, C0, C1 or anything above F4 can start no character
                // and is replaced alone.
                encode_utf8(kReplacement, out);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The sequence breaks here: it becomes one replacement, and this byte starts afresh.
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            encode_utf8(kReplacement, out);
            // The loop's own increment brings this byte back as a possible lead: E2 41 gives
            // U+FFFD and then "A". A lead came before it, so i is at least 1 and cannot wrap.
            --i;
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (b & 0x3F);
        if (++seen == needed) {
            encode_utf8(code_point, out);
            code_point = 0;
            needed = seen = 0;
        }
    }
    // The text ended inside a sequence, which counts as one broken sequence.
    if (needed != 0) encode_utf8(kReplacement, out);
    return out;
}

namespace {

// A name in the system's own form as UTF-8 (a template, so that only the branch of this
// system's character type is compiled); none, when `strict`, for a name that is not text.
template <typename NativeString>
std::optional<std::string> native_name_as_utf8(const NativeString& native, bool strict) {
    if constexpr (std::is_same_v<typename NativeString::value_type, char>) {
        // Where names are plain bytes, a lenient call returns them unchanged, even when they are
        // not UTF-8.
        if (strict && !is_valid_utf8(native)) return std::nullopt;
        return native;
    } else {
        // UTF-16, read by hand: the library's own conversion throws on an unpaired surrogate,
        // which a Windows file name may hold; that one unit becomes U+FFFD.
        std::string out;
        out.reserve(native.size());
        for (std::size_t i = 0; i < native.size(); ++i) {
            char32_t unit = static_cast<char16_t>(native[i]);
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < native.size()) {
                const char32_t low = static_cast<char16_t>(native[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // U+1F600.
                    encode_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
                    ++i;
                    continue;
                }
            }
            // Pairs were consumed above, so a surrogate that gets here is unpaired.
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                if (strict) return std::nullopt;
                unit = 0xFFFD;
            }
            encode_utf8(unit, out);
        }
        return out;
    }
}

} // namespace

// Only a strict call can come back empty, so the result can be dereferenced.
std::string path_to_utf8(const std::filesystem::path& path) { return *native_name_as_utf8(path.native(), false); }

std::optional<std::string> path_to_exact_text(const std::filesystem::path& path) {
    return native_name_as_utf8(path.native(), true);
}

// The second pass matters where names are plain bytes, which the lenient call leaves unrepaired.
std::string path_to_text(const std::filesystem::path& path) {
    return to_valid_utf8(*native_name_as_utf8(path.native(), false));
}

std::filesystem::path path_from_text(std::string_view utf8) {
    // A u8string tells the path that the bytes are UTF-8; on Windows plain char would be read in
    // the system's code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool has_home_marker(std::string_view utf8) {
    // A name directly after the tilde, as in "~x/y", is not a marker.
    return utf8 == "~" || (utf8.size() >= 2 && utf8[0] == '~' && (utf8[1] == '/' || utf8[1] == '\\'));
}

std::filesystem::path expand_home_marker(std::string_view utf8, const std::filesystem::path& home) {
    if (utf8 == "~") return home;
    if (!has_home_marker(utf8)) return path_from_text(utf8);
    std::filesystem::path out = home;
    const std::string_view rest = utf8.substr(2);
    std::size_t pos = 0;
    // Both slashes separate on every system, and empty parts are skipped: "~//a\b/" adds just a
    // and b, and "~/" gives home itself. After the last part pos is size + 1, which ends the loop.
    while (pos <= rest.size()) {
        std::size_t next = rest.find_first_of("/\\", pos);
        if (next == std::string_view::npos) next = rest.size();
        if (next > pos) out /= path_from_text(rest.substr(pos, next - pos));
        pos = next + 1;
    }
    return out;
}

std::filesystem::path expand_home_marker_as_one_path(std::string_view utf8, const std::filesystem::path& home) {
    if (utf8 == "~") return home;
    if (!has_home_marker(utf8)) return path_from_text(utf8);
    // The rest is joined whole, so the system's own path rules decide what separates: on POSIX a
    // backslash stays part of a name.
    return home / path_from_text(utf8.substr(2));
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080 to U+009F are control characters too, written in UTF-8 as C2 followed by 80 to
        // 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

} // namespace quvix::core::text
