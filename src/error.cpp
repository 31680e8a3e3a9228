/*
 * Builds error values and renders them as text. A factory sets the kind, puts its main string in
 * m_text and the rest in the cause, status, key or English field; the kind then decides how
 * display() and debug() read those fields, with a cause rendered through its own text(). The free
 * functions below wrap the factories, make path text valid UTF-8 and join a chain of causes into
 * one line.
 */
#include "error.h"

#include <cstring>

#include <fmt/format.h>

namespace quvix {

IoError IoError::from_errno(int err) { return IoError{err, std::strerror(err)}; }

// An error from another category has a number that is no errno, so only its message is kept, and
// code 0 makes text() leave the number out.
IoError IoError::from_error_code(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return from_errno(ec.value());
    return IoError{0, ec.message()};
}

std::string IoError::text() const {
    // Code 0 stands for "no system number". On Linux, from_errno(2) reads "No such file or
    // directory (os error 2)".
    if (code == 0)
        return message;
    return fmt::format("{} (os error {})", message, code);
}

std::string JsonError::text() const {
    if (line == 0)
        return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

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

AppError AppError::json_serialize(JsonError source) {
    // This kind has no text of its own: both renderers take everything from the cause.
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
    AppError e(Kind::HttpStatus, std::move(body));
    e.m_status = status;
    return e;
}

// The Chinese text becomes m_text and the English one m_en; display() joins them as "zh (en)",
// while the key shows up only in debug().
AppError AppError::localized(std::string_view key, std::string_view zh, std::string_view en) {
    AppError e(Kind::Localized, std::string(zh));
    e.m_key = std::string(key);
    e.m_en = std::string(en);
    return e;
}

namespace {
std::string cause_text(const ErrorCause& cause) {
    return std::visit(
        [](const auto& c) -> std::string {
            // The branch has to be chosen at compile time, because std::monostate has no text() to
            // call. An absent cause gives an empty string.
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, std::monostate>)
                return {};
            else
                return c.text();
        },
        cause);
}
} // namespace

std::string AppError::display() const {
    switch (m_kind) {
    case Kind::Config: return "配置错误: " + m_text;
    case Kind::InvalidInput: return "无效输入: " + m_text;
    case Kind::Conflict: return "并发冲突: " + m_text;
    case Kind::Io: return fmt::format("IO 错误: {}: {}", m_text, cause_text(m_cause));
    case Kind::IoContext: return fmt::format("{}: {}", m_text, cause_text(m_cause));
    case Kind::Json: return fmt::format("JSON 解析错误: {}: {}", m_text, cause_text(m_cause));
    case Kind::JsonSerialize: return "JSON 序列化失败: " + cause_text(m_cause);
    case Kind::Toml: return fmt::format("TOML 解析错误: {}: {}", m_text, cause_text(m_cause));
    case Kind::Lock: return "锁获取失败: " + m_text;
    case Kind::McpValidation: return "MCP 校验失败: " + m_text;
    case Kind::Message: return m_text;
    case Kind::HttpStatus: return fmt::format("HTTP {}: {}", m_status, m_text);
    case Kind::Localized: return fmt::format("{} ({})", m_text, m_en);
    case Kind::Database: return "数据库错误: " + m_text;
    case Kind::OmoConfigNotFound: return "OMO 配置文件不存在";
    case Kind::AllProvidersCircuitOpen: return "所有供应商已熔断，无可用渠道";
    case Kind::NoProvidersConfigured: return "未配置供应商";
    }
    // Reached only by a kind without a case above.
    return m_text;
}

std::string_view app_error_kind_name(AppError::Kind kind) {
    // Indexed by the kind's numeric value, so the names must stand in the order of the
    // enumerators; a new kind needs its name at the same position.
    static constexpr std::string_view names[] = {
        "Config",  "InvalidInput", "Conflict",     "Io",         "IoContext",
        "Json",    "JsonSerialize", "Toml",        "Lock",       "McpValidation",
        "Message", "HttpStatus",   "Localized",    "Database",   "OmoConfigNotFound",
        "AllProvidersCircuitOpen", "NoProvidersConfigured"};
    return names[static_cast<std::size_t>(kind)];
}

// {:?} quotes and escapes the strings, and doubled braces print as single ones: status 404 with
// body a"b gives HttpStatus { status: 404, body: "a\"b" }.
std::string AppError::debug() const {
    auto name = app_error_kind_name(m_kind);
    switch (m_kind) {
    case Kind::Io: return fmt::format("Io {{ path: {:?}, source: {:?} }}", m_text, cause_text(m_cause));
    case Kind::IoContext:
        return fmt::format("IoContext {{ context: {:?}, source: {:?} }}", m_text, cause_text(m_cause));
    case Kind::Json: return fmt::format("Json {{ path: {:?}, source: {:?} }}", m_text, cause_text(m_cause));
    case Kind::JsonSerialize: return fmt::format("JsonSerialize {{ source: {:?} }}", cause_text(m_cause));
    case Kind::Toml: return fmt::format("Toml {{ path: {:?}, source: {:?} }}", m_text, cause_text(m_cause));
    case Kind::HttpStatus: return fmt::format("HttpStatus {{ status: {}, body: {:?} }}", m_status, m_text);
    case Kind::Localized:
        return fmt::format("Localized {{ key: {:?}, zh: {:?}, en: {:?} }}", m_key, m_text, m_en);
    case Kind::OmoConfigNotFound:
    case Kind::AllProvidersCircuitOpen:
    case Kind::NoProvidersConfigured: return std::string(name);
    // The kinds left over hold a single string: Config with the text bad prints Config("bad").
    default: return fmt::format("{}({:?})", name, m_text);
    }
}

std::string format_app_error(const AppError& error) { return error.display(); }

std::string path_display(std::string_view raw) {
    // Replace every ill-formed UTF-8 sequence with U+FFFD so the text is always valid.
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    // Steps over one byte only, so decoding resumes at the very next byte: a text ending in the
    // cut-off sequence E4 B8 gets two U+FFFD, one per byte.
    auto bad = [&] {
        out += "\xEF\xBF\xBD";
        ++i;
    };
    while (i < raw.size()) {
        auto c = static_cast<unsigned char>(raw[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the sequence length and the top bits of the code point. A stray
        // continuation byte matches none of the patterns and is replaced.
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else { bad(); continue; }
        // Must come before the loop below, which reads the continuation bytes without checking the
        // end.
        if (i + len > raw.size()) { bad(); continue; }
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(raw[i + k]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            // Each continuation byte adds six bits: E4 BD A0 goes from 0x4 through 0x13D to
            // 0x4F60.
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) {
            // The smallest code point that needs each length, indexed by the length. C0 AF decodes
            // to 0x2F, below 0x80, and is refused as overlong; surrogates and values past 0x10FFFF
            // are refused too.
            static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                ok = false;
        }
        if (!ok) { bad(); continue; }
        out.append(raw.substr(i, len));
        i += len;
    }
    return out;
}

// AppError::io stores the path as given, so ill-formed bytes are replaced here, before the text
// can reach display() or debug().
AppError app_error_io(std::string_view path, IoError source) { return AppError::io(path_display(path), std::move(source)); }
AppError app_error_json(std::string_view path, JsonError source) {
    return AppError::json(path_display(path), std::move(source));
}
AppError app_error_toml(std::string_view path, TomlError source) {
    return AppError::toml(std::string(path), std::move(source));
}
AppError app_error_localized(std::string_view key, std::string_view zh, std::string_view en) {
    return AppError::localized(key, zh, en);
}
std::string localized_error_text(std::string_view key, std::string_view zh, std::string_view en) {
    return AppError::localized(key, zh, en).display();
}
AppError tray_menu_error(std::string_view shell_error_text) {
    return AppError::message(fmt::format("创建托盘菜单失败: {}", shell_error_text));
}

namespace {
std::string strip_url(std::string text, std::string_view url) {
    // An empty url would be found at every position and erase nothing, so the loop would never
    // end.
    if (url.empty())
        return text;
    // The search resumes at the same offset because the erase has moved the following text there;
    // two adjacent occurrences both go.
    for (auto pos = text.find(url); pos != std::string::npos; pos = text.find(url, pos))
        text.erase(pos, url.size());
    return text;
}
} // namespace

// Appends each cause after ": " unless the text built so far already ends with it. "send failed:
// timeout" with the causes "timeout" and "reset" gives "send failed: timeout: reset". The url is
// cut from every part before this comparison.
std::string format_error_with_sources(std::string own_text, const std::vector<ErrorChainLink>& causes,
                                      std::string_view url) {
    std::string text = strip_url(std::move(own_text), url);
    for (const auto& link : causes) {
        std::string m = strip_url(link.text, url);
        if (m.empty())
            continue;
        // The size test comes first: for a cause longer than the text the subtraction would wrap
        // around and compare() would throw.
        if (text.size() >= m.size() && text.compare(text.size() - m.size(), m.size(), m) == 0)
            continue;
        text += ": ";
        text += m;
    }
    return text;
}

} // namespace quvix
