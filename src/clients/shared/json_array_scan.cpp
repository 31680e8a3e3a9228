#include "clients/shared/json_array_scan.h"

namespace quvix::clients::shared {

namespace {

bool json_array_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void json_array_skip_space(std::string_view text, std::size_t& at) {
    while (at < text.size() && json_array_space(text[at])) ++at;
}

// `at` on the opening quote; after it, `at` is past the closing quote. False: no closing quote.
bool json_array_skip_string(std::string_view text, std::size_t& at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
            continue;
        }
        if (text[at] == '"') {
            ++at;
            return true;
        }
    }
    return false;
}

// `at` on the first byte of a value; after it, `at` is past the value. Nesting is counted, not
// recursed into; a scalar runs to the next delimiter.
bool json_array_skip_value(std::string_view text, std::size_t& at) {
    if (at >= text.size()) return false;
    const char first = text[at];
    if (first == '"') return json_array_skip_string(text, at);
    if (first != '{' && first != '[') {
        const std::size_t start = at;
        while (at < text.size() && text[at] != ',' && text[at] != ']' && text[at] != '}' && !json_array_space(text[at]))
            ++at;
        return at > start;
    }
    std::size_t depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            if (!json_array_skip_string(text, at)) return false;
            continue;
        }
        ++at;
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']') {
            if (--depth == 0) return true;
        }
    }
    return false;
}

// `at` past the '[': visits the elements up to the closing ']'.
bool json_array_elements(std::string_view text, std::size_t at, const JsonElementVisitor& visit) {
    json_array_skip_space(text, at);
    if (at < text.size() && text[at] == ']') return true;
    for (std::size_t index = 0;; ++index) {
        json_array_skip_space(text, at);
        const std::size_t start = at;
        if (!json_array_skip_value(text, at)) return false;
        if (!visit(text.substr(start, at - start), index)) return true;
        json_array_skip_space(text, at);
        if (at >= text.size()) return false;
        if (text[at] == ']') return true;
        if (text[at] != ',') return false;
        ++at;
    }
}

} // namespace

bool for_each_json_array_element(std::string_view text, std::string_view key, const JsonElementVisitor& visit) {
    std::size_t at = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
    json_array_skip_space(text, at);
    if (key.empty()) {
        if (at >= text.size() || text[at] != '[') return false;
        return json_array_elements(text, at + 1, visit);
    }
    if (at >= text.size() || text[at] != '{') return false;
    ++at;
    for (;;) {
        json_array_skip_space(text, at);
        if (at >= text.size() || text[at] != '"') return false;
        const std::size_t name_start = at + 1;
        if (!json_array_skip_string(text, at)) return false;
        // Compared as written: a name spelled with escapes is not found, and the scan shows nothing.
        const std::string_view name = text.substr(name_start, at - 1 - name_start);
        json_array_skip_space(text, at);
        if (at >= text.size() || text[at] != ':') return false;
        ++at;
        json_array_skip_space(text, at);
        if (name == key) {
            if (at >= text.size() || text[at] != '[') return false;
            return json_array_elements(text, at + 1, visit);
        }
        if (!json_array_skip_value(text, at)) return false;
        json_array_skip_space(text, at);
        if (at >= text.size() || text[at] != ',') return false;
        ++at;
    }
}

} // namespace quvix::clients::shared
