/*
 * Maps application ids between enum, text and JSON, and keeps one lock per command-line tool.
 * parse_app_type trims and lower-cases its input with the UTF-8 helpers here, then looks for an
 * exact match in kAliases. The key table kKeys feeds app_type_as_str, all_app_types and the JSON
 * codec, while kAliases and the tool names are separate lists that must be extended on their own
 * when an app is added. The codecs, the app list and the lock registry are built on first use and
 * not changed afterwards.
 */
#include "app_type.h"

#include <array>

#include <fmt/format.h>

namespace quvix {

namespace {

struct AppName {
    AppType app;
    std::string_view key;
};

// app_type_as_str indexes this table by enum value, so entry i must belong to the enumerator whose
// value is i. The array size is kAppTypeCount: a forgotten row would leave an empty key at the
// end.
constexpr std::array<AppName, kAppTypeCount> kKeys{{
    {AppType::Claude, "claude"},
    {AppType::ClaudeDesktop, "claude-desktop"},
    {AppType::Codex, "codex"},
    {AppType::Gemini, "gemini"},
    {AppType::Grokbuild, "grokbuild"},
    {AppType::Opencode, "opencode"},
    {AppType::Openclaw, "openclaw"},
    {AppType::Hermes, "hermes"},
    {AppType::Pi, "pi"},
    {AppType::Mcode, "mcode"},
    {AppType::Kimi, "kimi"},
    {AppType::Dsh, "dsh"},
    {AppType::Agy, "agy"},
    {AppType::Omp, "omp"},
    {AppType::Copilot, "copilot"},
}};

// The whole alias set of the forgiving parser. No alias holds a space, and an underscore
// form exists only where listed.
constexpr std::array<AppName, 30> kAliases{{
    {AppType::Claude, "claude"},
    {AppType::ClaudeDesktop, "claude-desktop"},
    {AppType::ClaudeDesktop, "claude_desktop"},
    {AppType::ClaudeDesktop, "claudedesktop"},
    {AppType::Codex, "codex"},
    {AppType::Gemini, "gemini"},
    {AppType::Grokbuild, "grokbuild"},
    {AppType::Grokbuild, "grok"},
    {AppType::Grokbuild, "grok-build"},
    {AppType::Grokbuild, "grok_build"},
    {AppType::Opencode, "opencode"},
    {AppType::Openclaw, "openclaw"},
    {AppType::Hermes, "hermes"},
    {AppType::Pi, "pi"},
    {AppType::Mcode, "mcode"},
    {AppType::Kimi, "kimi"},
    {AppType::Kimi, "kimi-code"},
    {AppType::Dsh, "dsh"},
    {AppType::Dsh, "deepseek-harness"},
    {AppType::Agy, "agy"},
    {AppType::Agy, "antigravity"},
    {AppType::Agy, "antigravity-cli"},
    {AppType::Omp, "omp"},
    {AppType::Omp, "oh-my-pi"},
    {AppType::Omp, "oh_my_pi"},
    {AppType::Omp, "ohmypi"},
    {AppType::Copilot, "copilot"},
    {AppType::Copilot, "copilot-cli"},
    {AppType::Copilot, "github-copilot"},
    {AppType::Copilot, "github-copilot-cli"},
}};

// ---- UTF-8 -------------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos` and advances it; ill-formed sequences give U+FFFD and
// skip one byte.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
    // The cast matters where char is signed: bytes from 0x80 up would turn negative and fail the
    // range tests below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the length, its payload bits and the smallest value that needs this
    // length. For E2 82 AC that is 3, 0x02 and 0x800, and the loop below builds 0x20AC.
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    else {
        ++pos;
        return kReplacement;
    }
    // A sequence cut off by the end of the text; checked here so that the loop never reads past
    // it.
    if (pos + len > s.size()) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            // Skips the lead byte only, so the byte that broke the sequence is read afresh: E2 41
            // 42 gives U+FFFD, 'A', 'B'.
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses values written longer than needed, those beyond Unicode's range and surrogates. C0
    // 80 decodes to 0, below its minimum of 0x80, and so gives U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += len;
    return cp;
}

// Does not check `cp`; the caller passes a valid code point. U+0307 falls in the two-byte branch
// and becomes CC 87.
void encode_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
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

// The backward scan in trim_unicode_whitespace tries at most three bytes, which holds as long as
// everything listed here lies below U+10000. Zero-width characters such as U+200B are not counted
// as white space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Pairs where the capital is even and its small letter the next code point.
bool even_pair(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi && c % 2 == 0; }
// The mirror case: the capital is odd, as in U+0139 and its small letter U+013A.
bool odd_pair(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi && c % 2 == 1; }

// Simple lower-case mapping of one capital; returns the code point unchanged when it is
// not a capital of the covered ranges. (U+0130 and the final sigma are handled by the
// caller because their full mapping is not one code point or depends on context.)
char32_t lower_one(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // Latin-1
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    // Latin Extended-A
    if (even_pair(c, 0x0100, 0x012F) || even_pair(c, 0x0132, 0x0137) || odd_pair(c, 0x0139, 0x0148) ||
        even_pair(c, 0x014A, 0x0177) || odd_pair(c, 0x0179, 0x017E))
        return c + 1;
    // Falls between the two pair ranges above because its small letter lies back in Latin-1.
    if (c == 0x0178) return 0x00FF;
    // Greek
    if (c == 0x0370 || c == 0x0372 || c == 0x0376) return c + 1;
    if (c == 0x037F) return 0x03F3;
    if (c == 0x0386) return 0x03AC;
    // Accented Greek capitals lie at irregular distances from their small letters, hence the
    // separate offsets: U+0388 + 37 is U+03AD, and U+038E + 63 is U+03CD.
    if (c >= 0x0388 && c <= 0x038A) return c + 37;
    if (c == 0x038C) return 0x03CC;
    if (c == 0x038E || c == 0x038F) return c + 63;
    // The gap at U+03A2 is an unassigned code point. Sigma, U+03A3, is in the range although
    // unicode_to_lower handles it before calling here, because is_cased_letter relies on this
    // mapping too.
    if ((c >= 0x0391 && c <= 0x03A1) || (c >= 0x03A3 && c <= 0x03AB)) return c + 32;
    if (c == 0x03CF) return 0x03D7;
    if (even_pair(c, 0x03D8, 0x03EF)) return c + 1;
    if (c == 0x03F4) return 0x03B8;
    if (c == 0x03F7 || c == 0x03FA) return c + 1;
    if (c == 0x03F9) return 0x03F2;
    // Here the small letters come before the capitals: U+03FD - 130 is U+037B.
    if (c >= 0x03FD && c <= 0x03FF) return c - 130;
    // Cyrillic
    if (c >= 0x0400 && c <= 0x040F) return c + 80;
    if (c >= 0x0410 && c <= 0x042F) return c + 32;
    if (even_pair(c, 0x0460, 0x0481) || even_pair(c, 0x048A, 0x04BF) || odd_pair(c, 0x04C1, 0x04CE) ||
        even_pair(c, 0x04D0, 0x04FF) || even_pair(c, 0x0500, 0x052F))
        return c + 1;
    // Stands apart from the odd pairs that begin at U+04C1; its small letter comes just after the
    // last of them.
    if (c == 0x04C0) return 0x04CF;
    // Armenian
    if (c >= 0x0531 && c <= 0x0556) return c + 48;
    // Latin Extended Additional
    if (even_pair(c, 0x1E00, 0x1E95) || even_pair(c, 0x1EA0, 0x1EFF)) return c + 1;
    if (c == 0x1E9E) return 0x00DF;
    // Letterlike symbols: Ohm, Kelvin, Angstrom
    if (c == 0x2126) return 0x03C9;
    // Becomes plain ASCII, so an id typed with the Kelvin sign, such as "Kimi", still matches
    // "kimi".
    if (c == 0x212A) return 'k';
    if (c == 0x212B) return 0x00E5;
    // Roman numerals, circled letters, full-width letters
    if (c >= 0x2160 && c <= 0x216F) return c + 16;
    if (c >= 0x24B6 && c <= 0x24CF) return c + 26;
    // Stays full-width: a full-width "PI" becomes full-width small letters and does not match the
    // alias "pi".
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

// Used to choose the form of a sigma from its neighbours. Any code point that lower_one changes
// counts as a capital; small letters need the explicit ranges below.
bool is_cased_letter(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (lower_one(c) != c) return true;
    // Small letters of the covered scripts.
    return (c >= 0xDF && c <= 0x24F && c != 0xF7) || (c >= 0x03AC && c <= 0x03CE) || (c >= 0x0430 && c <= 0x045F);
}

std::vector<char32_t> decode_all(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    // Ends on any input, since decode_utf8 always moves forward by at least one byte. For the same
    // reason the reserve above is enough: there are never more code points than bytes.
    for (std::size_t pos = 0; pos < s.size();) out.push_back(decode_utf8(s, pos));
    return out;
}

} // namespace

// Follows the order of kKeys. The reference stays valid for the life of the process.
const std::vector<AppType>& all_app_types() {
    static const std::vector<AppType> all = [] {
        std::vector<AppType> v;
        for (const auto& k : kKeys) v.push_back(k.app);
        return v;
    }();
    return all;
}

std::string_view app_type_as_str(AppType app) {
    auto i = static_cast<std::size_t>(app);
    // A value outside the table gives an empty view instead of a read past its end.
    return i < kKeys.size() ? kKeys[i].key : std::string_view{};
}

// Returns a view into `text`, so the caller's buffer must outlive it. Text made only of white
// space gives an empty view.
std::string_view trim_unicode_whitespace(std::string_view text) {
    // Decode from the front until a non-space; from the back by stepping over whole
    // sequences (the longest white-space character is three bytes long).
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Decoding advances a copy, so `begin` still points at the first character to keep when
        // the loop stops.
        std::size_t next = begin;
        if (!is_white_space(decode_utf8(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        bool trimmed = false;
        // The second bound keeps the scan from stepping back over `begin`.
        for (std::size_t len = 1; len <= 3 && len <= end - begin; ++len) {
            std::size_t start = end - len;
            std::size_t pos = start;
            char32_t c = decode_utf8(text, pos);
            // The decoded character must end exactly at `end`. For a trailing U+3000 (E3 80 80),
            // lengths 1 and 2 start on a continuation byte and give U+FFFD; length 3 decodes the
            // whole character and removes it.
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

// Builds a new string because the byte length can change: U+0130 grows from two bytes to three,
// and the Kelvin sign shrinks from three to one. All code points are decoded first, since a sigma
// needs a look at both neighbours. Ill-formed bytes come out as U+FFFD.
std::string unicode_to_lower(std::string_view text) {
    std::vector<char32_t> cps = decode_all(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c == 0x0130) { // capital I with dot: small i followed by a combining dot above
            out += 'i';
            encode_utf8(0x0307, out);
            continue;
        }
        if (c == 0x03A3) { // capital sigma: final form at the end of a word
            bool after_letter = i > 0 && is_cased_letter(cps[i - 1]);
            bool before_letter = i + 1 < cps.size() && is_cased_letter(cps[i + 1]);
            // The final form needs a letter before and none after: the last sigma of "ΟΔΟΣ"
            // becomes U+03C2, while one standing alone becomes U+03C3.
            encode_utf8(after_letter && !before_letter ? 0x03C2 : 0x03C3, out);
            continue;
        }
        encode_utf8(lower_one(c), out);
    }
    return out;
}

// " Grok_Build " is trimmed and lowered to "grok_build", which is listed and gives Grokbuild.
// "claude desktop" fails, since white space inside the text is kept and no alias has any.
Result<AppType> parse_app_type(std::string_view text) {
    std::string normalized = unicode_to_lower(trim_unicode_whitespace(text));
    for (const auto& alias : kAliases)
        if (alias.key == normalized) return alias.app;
    // The ids in both messages are written out by hand, so a new app must be added to them too.
    // The text quoted back is the normalized one, not what the caller typed.
    return app_error_localized(
        "unsupported_app",
        fmt::format("不支持的应用标识: '{}'。可选值: claude, claude-desktop, codex, gemini, grokbuild, opencode, "
                    "openclaw, hermes, pi, mcode, kimi, dsh, agy, omp, copilot。",
                    normalized),
        fmt::format("Unsupported app id: '{}'. Allowed: claude, claude-desktop, codex, gemini, grokbuild, opencode, "
                    "openclaw, hermes, pi, mcode, kimi, dsh, agy, omp, copilot.",
                    normalized));
}

// ---- tool-action locks ----------------------------------------------------------------

ToolActionRegistry::ToolActionRegistry() {
    // These are tool names, not app keys: Grokbuild's tool is "grok", and claude-desktop has none.
    // Each mutex has its own allocation because a std::mutex cannot be moved when the vector
    // grows, and so its address stays fixed.
    for (std::string_view name : {"claude", "codex", "gemini", "grok", "opencode", "openclaw", "hermes", "pi",
                                  "mcode", "kimi", "dsh", "agy", "omp", "copilot"})
        m_targets.push_back(Target{name, std::make_unique<std::mutex>()});
}

const ToolActionRegistry& ToolActionRegistry::instance() {
    // Built by the first caller (function-local statics are initialised once, even when
    // several threads arrive together) and never changed afterwards.
    static const ToolActionRegistry registry;
    return registry;
}

// The name must match exactly; nothing is trimmed or lower-cased here. The registry keeps
// ownership of the mutex, and an unknown name gives null, which the caller must check before
// locking.
std::mutex* ToolActionRegistry::target_lock(std::string_view name) const {
    for (const auto& t : m_targets)
        if (t.name == name) return t.lock.get();
    return nullptr;
}

// In registration order; the views point at string literals and so outlive the returned vector.
std::vector<std::string_view> ToolActionRegistry::target_names() const {
    std::vector<std::string_view> names;
    for (const auto& t : m_targets) names.push_back(t.name);
    return names;
}

} // namespace quvix

namespace quvix::codec {

const EnumCodec<AppType>& app_type_codec() {
    static const EnumCodec<AppType> codec = [] {
        std::vector<EnumName<AppType>> names;
        for (const auto& k : kKeys) {
            EnumName<AppType> n{k.app, k.key, {}};
            // The only app with further spellings here. The wider list in kAliases serves
            // parse_app_type and has no effect on this codec.
            if (k.app == AppType::ClaudeDesktop) n.alternatives = {"claudeDesktop", "claude_desktop"};
            names.push_back(std::move(n));
        }
        return EnumCodec<AppType>(std::move(names));
    }();
    return codec;
}

namespace {
// Shared by McpApps and SkillApps, which must both have every member named below. There is no flag
// for claude-desktop or openclaw.
template <class Flags>
RecordCodec<Flags> flags_codec(std::string name) {
    RecordCodec<Flags> c(std::move(name));
    c.defaulted("mcode", &Flags::mcode, false)
        .defaulted("kimi", &Flags::kimi, false)
        .defaulted("dsh", &Flags::dsh, false)
        .defaulted("agy", &Flags::agy, false)
        .defaulted("copilot", &Flags::copilot, false)
        .defaulted("claude", &Flags::claude, false)
        .defaulted("codex", &Flags::codex, false)
        .defaulted("gemini", &Flags::gemini, false)
        .defaulted("grokbuild", &Flags::grokbuild, false)
        .defaulted("opencode", &Flags::opencode, false)
        .defaulted("hermes", &Flags::hermes, false)
        .defaulted("pi", &Flags::pi, false)
        .defaulted("omp", &Flags::omp, false);
    return c;
}

// Built on the first call and then shared; initialisation of a function-local static is
// thread-safe.
const RecordCodec<McpApps>& mcp_apps_codec() {
    static const RecordCodec<McpApps> codec = flags_codec<McpApps>("McpApps");
    return codec;
}
const RecordCodec<SkillApps>& skill_apps_codec() {
    static const RecordCodec<SkillApps> codec = flags_codec<SkillApps>("SkillApps");
    return codec;
}
} // namespace

ReadResult<McpApps> read_mcp_apps(const Json& v) { return mcp_apps_codec().read(v); }
Json write_mcp_apps(const McpApps& a) { return mcp_apps_codec().write(a); }
ReadResult<SkillApps> read_skill_apps(const Json& v) { return skill_apps_codec().read(v); }
Json write_skill_apps(const SkillApps& a) { return skill_apps_codec().write(a); }

} // namespace quvix::codec
