#include "clients/gemini/gemini_env.h"

#include <sstream>
#include <vector>

#include "clients/gemini/paths.h"
#include "clients/shared/json_client_file.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::clients::gemini {

namespace {

// One code point of UTF-8 text; ill-formed bytes read as U+FFFD, one byte at a time.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(pos);
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    if (extra == 0) {
        ++pos;
        return lead;
    }
    if (extra < 0 || pos + extra >= s.size()) {
        ++pos;
        return 0xFFFD;
    }
    char32_t cp = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    pos += extra + 1;
    return cp;
}

// Letters and numbers of any script, and "_".
bool is_key_code_point(char32_t c) { return c == '_' || core::text::is_alphanumeric(c); }

bool is_valid_key(std::string_view key) {
    if (key.empty()) return false;
    std::size_t pos = 0;
    while (pos < key.size())
        if (!is_key_code_point(next_code_point(key, pos))) return false;
    return true;
}

// The blanks Gemini CLI's reader (JavaScript's \s and trim) takes off around a value.
bool is_dotenv_blank(char32_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view trim_dotenv_blanks(std::string_view s) {
    std::size_t first = s.size();
    std::size_t last = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        if (is_dotenv_blank(next_code_point(s, pos))) continue;
        if (first == s.size()) first = start;
        last = pos;
    }
    return first == s.size() ? std::string_view{} : s.substr(first, last - first);
}

std::string_view skip_dotenv_blanks(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        if (!is_dotenv_blank(next_code_point(s, pos))) return s.substr(start);
    }
    return {};
}

bool is_dotenv_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

// The quoted value at the start of `text` (quotes included) as the reader's pattern finds it:
// inside, a quote of the opening kind counts only after a backslash, and the pattern takes the
// longest run whose closing quote is followed by nothing but blanks and a comment.
std::optional<std::string_view> quoted_dotenv_run(std::string_view text) {
    const char quote = text.front();
    std::vector<std::size_t> closings;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != quote) continue;
        closings.push_back(i);
        if (text[i - 1] != '\\' || i == 1) break;
    }
    for (auto it = closings.rbegin(); it != closings.rend(); ++it) {
        std::string_view tail = skip_dotenv_blanks(text.substr(*it + 1));
        if (tail.empty() || tail.front() == '#') return text.substr(0, *it + 1);
    }
    return std::nullopt;
}

// One pass, whatever the text holds: replacing in place moved the rest of the text at every
// match, which a 30 MiB value of escapes turned into hours.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (; at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out += to;
        done = at + from.size();
    }
    out.append(text, done, std::string::npos);
    return out;
}

} // namespace

std::string read_dotenv_value(std::string_view raw) {
    std::string_view start = skip_dotenv_blanks(raw);
    std::optional<std::string_view> run;
    if (!start.empty() && is_dotenv_quote(start.front())) run = quoted_dotenv_run(start);
    if (!run) run = raw.substr(0, raw.find('#'));
    std::string_view value = trim_dotenv_blanks(*run);
    if (value.empty()) return {};
    const char opening = value.front();
    if (value.size() >= 2 && is_dotenv_quote(opening) && value.back() == opening)
        value = value.substr(1, value.size() - 2);
    std::string out(value);
    if (opening == '"') out = replace_all(replace_all(std::move(out), "\\n", "\n"), "\\r", "\r");
    return out;
}

std::optional<std::string> write_dotenv_value(std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    const std::string v(value);
    if (read_dotenv_value(v) == value) return v;
    // A quote kind the value does not hold first; the reader still takes the outer quotes off
    // a value that holds its own kind, which carries the rest.
    for (bool holding : {false, true})
        for (char quote : {'\'', '"', '`'}) {
            if ((v.find(quote) != std::string::npos) != holding) continue;
            std::string form = quote + v + quote;
            if (read_dotenv_value(form) == value) return form;
        }
    return std::nullopt;
}

GeminiEnvMap parse_gemini_env_text(std::string_view text) {
    GeminiEnvMap env;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::text::trim_white_space(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.size() >= 7 && line.starts_with("export ")) line.remove_prefix(7);
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = core::text::trim_white_space(line.substr(0, eq));
        if (!is_valid_key(key)) continue;
        env[std::string(key)] = read_dotenv_value(line.substr(eq + 1));
    }
    return env;
}

Result<GeminiEnvMap> read_gemini_env_file() {
    auto path = get_gemini_env_path();
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return GeminiEnvMap{};
    if (ec) return AppError::io(core::text::path_to_utf8(path), IoError::from_error_code(ec));
    return parse_gemini_env_text(TRY(config::read_file_bounded(path)));
}

Result<Json> read_gemini_settings(const std::filesystem::path& path) {
    return TRY(shared::read_json_client_file(path, format::jsonc::JsonComments::Stripped)).value;
}

Json gemini_env_to_settings_json(GeminiEnvMap env) {
    // The values move: a key of tens of megabytes is not copied on its way.
    Json vars = Json::object();
    for (auto& [key, value] : env) vars[key] = std::move(value);
    Json settings = Json::object();
    settings["env"] = std::move(vars);
    return settings;
}

Result<void> check_gemini_settings_api_key(const Json& settings) {
    TRY_VOID(shared::validate_gemini_settings_json(settings));
    if (!settings.is_object()) return {};
    auto env = settings.find("env");
    if (env == settings.end()) return {};
    bool any_string = false;
    for (auto it = env->begin(); it != env->end(); ++it) {
        if (!it->is_string()) continue;
        any_string = true;
        if (it.key() == "GEMINI_API_KEY" || it.key() == "GOOGLE_API_KEY" || it.key() == "GOOGLE_GENAI_USE_VERTEXAI")
            return {};
    }
    if (!any_string) return {};
    return AppError::localized("gemini.validation.missing_api_key", "Gemini 配置缺少必需字段: GEMINI_API_KEY",
                               "Gemini config missing required field: GEMINI_API_KEY");
}

bool is_localhost_url(std::string_view text) {
    auto url = network::parse_url(text);
    return url && (url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]");
}

Result<bool> remove_gemini_env_entries(const GeminiEnvMap& entries) {
    const auto path = get_gemini_env_path();
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return false;
    const std::string text = TRY(config::read_utf8_file(path));
    std::string kept;
    bool dropped = false;
    bool first = true;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view raw = std::string_view(text).substr(pos, end - pos);
        pos = end + 1;
        std::string_view line = core::text::trim_white_space(raw);
        if (line.size() >= 7 && line.starts_with("export ")) line.remove_prefix(7);
        bool drop = false;
        if (!line.empty() && line.front() != '#')
            if (auto eq = line.find('='); eq != std::string_view::npos) {
                auto found = entries.find(std::string(core::text::trim_white_space(line.substr(0, eq))));
                // The value as written: bare, or in the quotes this program puts around a value
                // that would not survive bare. A value the user quoted by hand stays.
                const std::string_view written = core::text::trim_white_space(line.substr(eq + 1));
                drop = found != entries.end() &&
                       (written == found->second || written == write_dotenv_value(found->second));
            }
        if (drop) {
            dropped = true;
            continue;
        }
        if (!first) kept += '\n';
        kept += raw;
        first = false;
    }
    if (!dropped) return false;
    TRY_VOID(config::write_file_with_parent_dirs(path, kept));
    return true;
}

} // namespace quvix::clients::gemini
