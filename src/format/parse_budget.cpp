#include "format/parse_budget.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"

namespace quvix::format {

namespace {

// Per counted value, as measured on the readers' trees (bench/hostile_files_bench.cpp): a JSONC node keeps its spelling
// and the runs around it beside the JSON value read from it; a TOML value its spelling and decoration in a table of
// entries; a YAML value is first an event with its marks, then one of our JSON values.
constexpr std::size_t bytes_per_value(ParsedFormat format) {
    switch (format) {
    case ParsedFormat::Json:
        return 160;
    case ParsedFormat::Toml:
        return 480;
    case ParsedFormat::Yaml:
        return 96;
    }
    return 480;
}

std::atomic<ParseShareSource> g_share_source{nullptr};

// The deepest nesting each format's readers accept (jsonc_document.cpp and the JSON reader,
// toml_document.h, yaml_document.h).
constexpr std::size_t kJsonReadDepth = 128;
constexpr std::size_t kTomlReadDepth = 512;
constexpr std::size_t kYamlReadDepth = 512;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of a string opened at `i` (the quote) by `quote`, past its closing quote, or the
// text's size; `escapes`: a backslash takes the next byte with it.
std::size_t skip_quoted(std::string_view text, std::size_t i, char quote, bool escapes) {
    for (++i; i < text.size(); ++i) {
        if (escapes && text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == quote) return i + 1;
    }
    return text.size();
}

std::size_t skip_to_line_end(std::string_view text, std::size_t i) {
    auto end = text.find('\n', i);
    return end == std::string_view::npos ? text.size() : end;
}

// The counters stop where the nesting first goes deeper than the format's readers accept:
// those refuse the text right there, having built only what came before.
std::size_t count_json(std::string_view text) {
    std::size_t values = 1;
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = skip_quoted(text, i, c, true);
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = skip_to_line_end(text, i);
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            auto end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            if (c == '{' || c == '[') {
                if (++depth > kJsonReadDepth) break;
                ++values;
            } else if (c == '}' || c == ']') {
                depth -= depth > 0 ? 1 : 0;
            } else if (c == ',' || c == ':') {
                ++values;
            }
            ++i;
        }
    }
    return values;
}

std::size_t count_toml(std::string_view text) {
    std::size_t values = 1;
    std::size_t depth = 0, line_dots = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            // A multi-line string runs to its own closing triple quote.
            if (text.substr(i, 3) == std::string(3, c)) {
                auto end = text.find(std::string(3, c), i + 3);
                // A counted line each: a string of line feeds is still one value, so the
                // count only grows by what the string's lines could hold elsewhere.
                i = end == std::string_view::npos ? text.size() : end + 3;
            } else {
                i = skip_quoted(text, i, c, c == '"');
            }
        } else if (c == '#') {
            i = skip_to_line_end(text, i);
        } else {
            // A dotted key nests as deep as its segments, on its own line.
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                depth -= depth > 0 ? 1 : 0;
            } else if (c == '.') {
                ++line_dots;
            } else if (c == '\n') {
                line_dots = 0;
            }
            if (depth + line_dots > kTomlReadDepth) break;
            if (c == '{' || c == '[' || c == ',' || c == '=' || c == '.' || c == '\n') ++values;
            ++i;
        }
    }
    return values;
}

std::size_t count_yaml(std::string_view text) {
    std::size_t values = 1;
    std::size_t depth = 0;
    std::size_t i = 0;
    // Quotes and comments start only where a token can: at the start of a line or after a
    // blank or a flow indicator (an apostrophe inside a plain word opens nothing).
    auto token_start = [&](std::size_t at) {
        if (at == 0) return true;
        const char before = text[at - 1];
        return is_blank(before) || before == '[' || before == '{' || before == ',' || before == ':' || before == '-';
    };
    while (i < text.size()) {
        const char c = text[i];
        if ((c == '"' || c == '\'') && token_start(i)) {
            i = skip_quoted(text, i, c, c == '"');
        } else if (c == '#' && token_start(i)) {
            i = skip_to_line_end(text, i);
        } else {
            const bool blank_after = i + 1 >= text.size() || is_blank(text[i + 1]);
            if (c == '{' || c == '[') {
                if (++depth > kYamlReadDepth) break;
            } else if (c == '}' || c == ']') {
                depth -= depth > 0 ? 1 : 0;
            }
            if (c == '{' || c == '[' || c == ',' || c == '\n' || ((c == ':' || c == '-') && blank_after)) ++values;
            ++i;
        }
    }
    return values;
}

const char* format_name(ParsedFormat format) {
    switch (format) {
    case ParsedFormat::Json:
        return "JSON";
    case ParsedFormat::Toml:
        return "TOML";
    case ParsedFormat::Yaml:
        return "YAML";
    }
    return "A";
}

std::string megabytes(std::size_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20)); }

} // namespace

ParseLimits parse_limits() {
    ParseLimits limits;
    limits.max_parsed_bytes = detail::parse_limits_store.max_parsed_bytes.load(std::memory_order_relaxed);
    limits.size_multiple = detail::parse_limits_store.size_multiple.load(std::memory_order_relaxed);
    limits.always_allowed_bytes = detail::parse_limits_store.always_allowed_bytes.load(std::memory_order_relaxed);
    return limits;
}

namespace detail {
ParseLimitsStore parse_limits_store;
} // namespace detail

std::size_t count_text_values(std::string_view text, ParsedFormat format) {
    switch (format) {
    case ParsedFormat::Json:
        return count_json(text);
    case ParsedFormat::Toml:
        return count_toml(text);
    case ParsedFormat::Yaml:
        return count_yaml(text);
    }
    return count_toml(text);
}

std::size_t estimated_parse_bytes(std::string_view text, ParsedFormat format) {
    return count_text_values(text, format) * bytes_per_value(format) + 2 * text.size();
}

void set_parse_share_source(ParseShareSource source) { g_share_source.store(source); }

TextReadResult<ParseAdmission> admit_parse(std::string_view text, ParsedFormat format) {
    return admit_parse(text, format, 1);
}

TextReadResult<ParseAdmission> admit_parse(std::string_view text, ParsedFormat format, std::size_t copies) {
    const ParseLimits limits = parse_limits();
    const std::size_t values = count_text_values(text, format);
    // Each parsed form holds the text's strings again, beside the text itself.
    copies = std::max<std::size_t>(copies, 1);
    const std::size_t estimate = values * bytes_per_value(format) * copies + (copies + 1) * text.size();
    std::size_t allowed = limits.max_parsed_bytes;
    if (estimate > limits.always_allowed_bytes)
        allowed = std::min(allowed, std::max(limits.always_allowed_bytes, text.size() * limits.size_multiple));
    if (estimate > allowed) {
        std::string reason = fmt::format(
            "the text is too large to read: its {} bytes hold about {} values, whose parse would take about {}, "
            "more than the {} a file of this size may take",
            text.size(), values, megabytes(estimate), megabytes(allowed));
        core::log::log_target("quvix_lib::format")->warn("{} text refused unread: {}", format_name(format), reason);
        return std::unexpected(std::move(reason));
    }
    ParseAdmission admission;
    admission.estimated_bytes = estimate;
    if (auto source = g_share_source.load()) admission.share = source(estimate);
    return admission;
}

} // namespace quvix::format
