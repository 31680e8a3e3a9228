/*
 * Builds the application's errors and turns them into text, and holds the UTF-8 helpers that this
 * text depends on. The factories store a kind, a main text and, for some kinds, a typed cause;
 * `display` words them for users and `debug` gives a structured form with quoted strings. Quoting
 * goes through `debug_quoted`, which repairs ill-formed UTF-8 before escaping. Paths handed to the
 * I/O and JSON helpers pass through `path_display` first, so the stored path is valid UTF-8.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/text/unicode.h"

namespace quvix {

// `strerror` may reuse its buffer on a later call, so the words are copied into the IoError at
// once.
IoError IoError::from_errno(int err) { return IoError{err, std::strerror(err)}; }

IoError IoError::from_error_code(const std::error_code& ec) {
    if (ec.category() == std::generic_category()) return from_errno(ec.value());
    // The system's own codes are Windows' there, not C runtime numbers: the category words them
    // (the C runtime would read ERROR_SHARING_VIOLATION, 32, as a broken pipe).
    if (ec.category() == std::system_category()) return IoError{ec.value(), ec.message()};
    // A code from another category is no operating system number. Storing 0 keeps it from matching
    // the disk-full or already-exists tests and makes `text` print the message alone.
    return IoError{0, ec.message()};
}

bool IoError::is_disk_full() const {
    // Zero marks an error without a system code, so there is nothing to compare.
    if (code == 0) return false;
    if (code == ENOSPC) return true;
#ifdef EDQUOT
    // An exhausted quota counts as a full disk, on platforms that define the code.
    if (code == EDQUOT) return true;
#endif
#ifdef _WIN32
    // ERROR_HANDLE_DISK_FULL and ERROR_DISK_FULL, as GetLastError gives them.
    if (code == 39 || code == 112) return true;
#endif
    return false;
}

bool IoError::is_already_exists() const {
    if (code == 0) return false;
    if (code == EEXIST) return true;
#ifdef _WIN32
    if (code == 80 || code == 183) return true;
#endif
    return false;
}

// The disk-full key goes inside the parentheses, after the number; where ENOSPC is 28, the text
// ends with "(os error 28, " followed by the key and ")".
std::string IoError::text() const {
    if (code == 0) return message;
    if (is_disk_full()) return fmt::format("{} (os error {}, {})", message, code, kDiskFullKey);
    return fmt::format("{} (os error {})", message, code);
}

std::string IoError::debug() const {
    // Doubled braces are fmt's escape for literal ones.
    if (code == 0) return fmt::format("Custom {{ error: {} }}", debug_quoted(message));
    return fmt::format("Os {{ code: {}, message: {} }}", code, debug_quoted(message));
}

std::string JsonError::debug() const {
    return fmt::format("Error({}, line: {}, column: {})", debug_quoted(message), line, column);
}

std::string TomlError::debug() const { return fmt::format("TomlError {{ message: {} }}", debug_quoted(message)); }

std::string JsonError::text() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

AppError::AppError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
AppError::AppError(const AppError&) = default;
AppError::AppError(AppError&&) noexcept = default;
AppError& AppError::operator=(const AppError&) = default;
AppError& AppError::operator=(AppError&&) noexcept = default;
AppError::~AppError() = default;
// Compares member by member, so two errors with the same text but different causes or statuses are
// unequal.
bool AppError::operator==(const AppError&) const = default;

// The main text holds the path for this kind. What `m_text` means depends on the kind, and
// `display` and `debug` must read it the same way as the factory wrote it.
AppError AppError::io(std::string path, IoError source) {
    AppError e(Kind::Io, std::move(path));
    e.m_cause = std::move(source);
    return e;
}

AppError AppError::io_context(std::string context, IoError source) {
    AppError e(Kind::IoContext, std::move(context));
    e.m_cause = std::move(source);
    return e;
}

AppError AppError::json(std::string path, JsonError source) {
    AppError e(Kind::Json, std::move(path));
    e.m_cause = std::move(source);
    return e;
}

// No path is involved, so the main text stays empty and the message comes from the cause alone.
AppError AppError::json_serialize(JsonError source) {
    AppError e(Kind::JsonSerialize, {});
    e.m_cause = std::move(source);
    return e;
}

AppError AppError::toml(std::string path, TomlError source) {
    AppError e(Kind::Toml, std::move(path));
    e.m_cause = std::move(source);
    return e;
}

AppError AppError::http_status(std::uint16_t status, std::string body) {
    // The body is the main text and the number is kept apart: status 404 with body "gone" displays
    // as "HTTP 404: gone".
    AppError e(Kind::HttpStatus, std::move(body));
    e.m_status = status;
    return e;
}

AppError AppError::localized(std::string_view key, std::string_view zh, std::string_view en) {
    // The Chinese wording takes the main text and the English one goes to `m_en`; `display` shows
    // both, as "zh (en)". The key appears only in `debug`.
    AppError e(Kind::Localized, std::string(zh));
    e.m_key = std::string(key);
    e.m_en = std::string(en);
    return e;
}

namespace {
// An error without a cause holds `monostate` and gives an empty string. Any type added to
// `ErrorCause` needs both a `text` and a `debug` method, or the two visitors here stop compiling.
std::string cause_text(const ErrorCause& cause) {
    return std::visit(
        [](const auto& c) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, std::monostate>)
                return {};
            else
                return c.text();
        },
        cause);
}
std::string cause_debug(const ErrorCause& cause) {
    return std::visit(
        [](const auto& c) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, std::monostate>)
                return {};
            else
                return c.debug();
        },
        cause);
}
} // namespace

// The kinds at the end of the switch carry fixed sentences and ignore the main text. The return
// after the switch catches a kind that has no case of its own.
std::string AppError::display() const {
    switch (m_kind) {
    case Kind::Config:
        return "配置错误: " + m_text;
    case Kind::InvalidInput:
        return "无效输入: " + m_text;
    case Kind::Conflict:
        return "并发冲突: " + m_text;
    case Kind::Io:
        return fmt::format("IO 错误: {}: {}", m_text, cause_text(m_cause));
    case Kind::IoContext:
        return fmt::format("{}: {}", m_text, cause_text(m_cause));
    case Kind::Json:
        return fmt::format("JSON 解析错误: {}: {}", m_text, cause_text(m_cause));
    case Kind::JsonSerialize:
        return "JSON 序列化失败: " + cause_text(m_cause);
    case Kind::Toml:
        return fmt::format("TOML 解析错误: {}: {}", m_text, cause_text(m_cause));
    case Kind::Lock:
        return "锁获取失败: " + m_text;
    case Kind::McpValidation:
        return "MCP 校验失败: " + m_text;
    case Kind::Message:
        return m_text;
    case Kind::HttpStatus:
        return fmt::format("HTTP {}: {}", m_status, m_text);
    case Kind::Localized:
        return fmt::format("{} ({})", m_text, m_en);
    case Kind::Database:
        return "数据库错误: " + m_text;
    case Kind::OmoConfigNotFound:
        return "OMO 配置文件不存在";
    case Kind::AllProvidersCircuitOpen:
        return "所有供应商已熔断，无可用渠道";
    case Kind::NoProvidersConfigured:
        return "未配置供应商";
    }
    return m_text;
}

// Indexed by the enumerator's numeric value, so the names must stay in the order of
// `AppError::Kind`. A kind inserted in the middle of the enumeration needs its name at the same
// place here, and one without a name would read past the array.
std::string_view app_error_kind_name(AppError::Kind kind) {
    static constexpr std::string_view names[] = {"Config",
                                                 "InvalidInput",
                                                 "Conflict",
                                                 "Io",
                                                 "IoContext",
                                                 "Json",
                                                 "JsonSerialize",
                                                 "Toml",
                                                 "Lock",
                                                 "McpValidation",
                                                 "Message",
                                                 "HttpStatus",
                                                 "Localized",
                                                 "Database",
                                                 "OmoConfigNotFound",
                                                 "AllProvidersCircuitOpen",
                                                 "NoProvidersConfigured"};
    return names[static_cast<std::size_t>(kind)];
}

std::string AppError::debug() const {
    auto name = app_error_kind_name(m_kind);
    auto q = [](const std::string& t) { return debug_quoted(t); };
    switch (m_kind) {
    case Kind::Io:
        return fmt::format("Io {{ path: {}, source: {} }}", q(m_text), cause_debug(m_cause));
    case Kind::IoContext:
        return fmt::format("IoContext {{ context: {}, source: {} }}", q(m_text), cause_debug(m_cause));
    case Kind::Json:
        return fmt::format("Json {{ path: {}, source: {} }}", q(m_text), cause_debug(m_cause));
    case Kind::JsonSerialize:
        return fmt::format("JsonSerialize {{ source: {} }}", cause_debug(m_cause));
    case Kind::Toml:
        return fmt::format("Toml {{ path: {}, source: {} }}", q(m_text), cause_debug(m_cause));
    case Kind::HttpStatus:
        return fmt::format("HttpStatus {{ status: {}, body: {} }}", m_status, q(m_text));
    case Kind::Localized:
        return fmt::format("Localized {{ key: {}, zh: {}, en: {} }}", q(m_key), q(m_text), q(m_en));
    case Kind::OmoConfigNotFound:
    case Kind::AllProvidersCircuitOpen:
    case Kind::NoProvidersConfigured:
        return std::string(name);
    // Kinds that consist of one text share this form: a Config error with the text bad displays
    // here as Config("bad"). A new kind with a cause or further values needs its own case, or they
    // are left out.
    default:
        return fmt::format("{}({})", name, q(m_text));
    }
}

std::string format_app_error(const AppError& error) { return error.display(); }

namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `i`, or 0; `bad_len` then receives the
// length of the maximal ill-formed part to replace (at least 1). With `wtf8`, an encoded
// surrogate (ED A0..BF 80..BF) counts as one ill-formed part of three bytes.
std::size_t utf8_sequence(std::string_view s, std::size_t i, bool wtf8, std::size_t& bad_len) {
    // Does no bounds check: `i` must lie inside the text, and later bytes may be fetched only
    // after their index has been tested.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    bad_len = 1;
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    // The narrowed second-byte ranges enforce what the lead byte alone cannot: E0 and F0 exclude
    // overlong forms, ED excludes surrogates, and F4 stops at U+10FFFF. C0, C1 and F5 upwards
    // never begin a valid sequence and fall through to the final return.
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c == 0xE0)
        len = 3, lo = 0xA0;
    else if (c == 0xED)
        len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF)
        len = 3;
    else if (c == 0xF0)
        len = 4, lo = 0x90;
    else if (c == 0xF4)
        len = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3)
        len = 4;
    else
        return 0;
    // Must come before the general loop, which would reject ED A0 80 at its second byte with a bad
    // length of 1 and so yield three replacement characters instead of one.
    if (wtf8 && c == 0xED && i + 2 < s.size() && b(1) >= 0xA0 && b(1) <= 0xBF && (b(2) & 0xC0) == 0x80) {
        bad_len = 3;
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            // A sequence cut off by the end of the text is one ill-formed part: a final E2 82
            // gives length 2 and a single replacement character.
            bad_len = k;
            return 0;
        }
        const unsigned char cc = b(k);
        const bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc & 0xC0) == 0x80;
        if (!ok) {
            // Stops before the offending byte, which may start a character of its own: E2 41
            // becomes one replacement character followed by A.
            bad_len = k;
            return 0;
        }
    }
    return len;
}

std::string lossy(std::string_view s, bool wtf8) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 1;
        std::size_t len = utf8_sequence(s, i, wtf8, bad);
        if (len == 0) {
            out += kReplacement;
            // `bad` is at least 1, so the loop always advances.
            i += bad;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

} // namespace

bool utf8_is_valid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time: most of every text checked is ASCII.
        if (i + 8 <= s.size()) {
            std::uint64_t word;
            // Copying avoids a misaligned read, as `i` can be any offset. The mask then tests the
            // top bit of all eight bytes together, and byte order does not matter for that.
            std::memcpy(&word, s.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        // Reached when the eight bytes are not all ASCII or fewer than eight remain; steps singly
        // up to the next multibyte sequence.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t len = utf8_sequence(s, i, false, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// An encoded surrogate is three separate bad parts here, giving three replacement characters,
// where `path_display` gives one.
std::string utf8_lossy(std::string_view text) { return lossy(text, false); }

namespace {
// Code points a debug rendering shows as \u{..} rather than as themselves: controls and
// the invisible format characters and separators.
bool shown_escaped(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x61C || cp == 0x180E ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
           (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// A string as a message quotes it: quote, backslash and invisible characters escaped.
std::string escape_debug(std::string_view raw) {
    // The repair has to come first: the decoding below trusts each lead byte for the length and
    // reads the following bytes without checking the end.
    const std::string text = utf8_is_valid(raw) ? std::string(raw) : utf8_lossy(raw);
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (shown_escaped(cp))
                out += fmt::format("\\u{{{:x}}}", cp);
            else
                out.append(text, i, len);
        }
        i += len;
    }
    return out;
}
} // namespace

std::string debug_quoted(std::string_view raw) { return "\"" + escape_debug(raw) + "\""; }

std::string path_display(std::string_view raw) { return lossy(raw, true); }

std::string path_display(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t u = utf16[i];
        // Both halves are needed for a pair, and the index test keeps a high surrogate at the very
        // end from reading past it. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            core::text::encode_utf8(0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u), out);
            // The low half has been used up; without this step it would come round again as a lone
            // surrogate.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // An unpaired surrogate has no UTF-8 form, so each one becomes a replacement
            // character.
            out += kReplacement;
        } else {
            core::text::encode_utf8(u, out);
        }
    }
    return out;
}

// The width of `wchar_t` decides the reading: two bytes, as on Windows, are UTF-16 units that may
// form pairs; otherwise each element is taken as a whole code point, and surrogates or values
// above U+10FFFF are replaced one by one.
std::string path_display(std::wstring_view wide) {
    if constexpr (sizeof(wchar_t) == 2) {
        std::u16string units(wide.begin(), wide.end());
        return path_display(std::u16string_view(units));
    } else {
        std::string out;
        for (wchar_t w : wide) {
            auto cp = static_cast<std::uint32_t>(w);
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                out += kReplacement;
            else
                core::text::encode_utf8(cp, out);
        }
        return out;
    }
}

// Takes raw path bytes and repairs them before storing, so an ill-formed name cannot put invalid
// UTF-8 into the message.
AppError app_error_io(std::string_view path, IoError source) {
    return AppError::io(path_display(path), std::move(source));
}
AppError app_error_json(std::string_view path, JsonError source) {
    return AppError::json(path_display(path), std::move(source));
}
AppError app_error_toml(std::string_view path, TomlError source) {
    return AppError::toml(std::string(path), std::move(source));
}
AppError app_error_localized(std::string_view key, std::string_view zh, std::string_view en) {
    return AppError::localized(key, zh, en);
}
std::string error_text(AppError error) { return error.display(); }

// Gives the same "zh (en)" text as displaying the localized error; the key does not show in the
// result.
std::string localized_error_text(std::string_view key, std::string zh, std::string en) {
    return AppError::localized(key, zh, en).display();
}

// For an I/O cause, returns the system's own words and code without the path or prefix that
// `display` adds. Other causes, and errors with none, fall back to the full display text.
std::string system_text(const AppError& error) {
    if (const auto* io = std::get_if<IoError>(&error.cause())) return io->text();
    return error.display();
}

} // namespace quvix
