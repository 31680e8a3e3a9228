#include "clients/codex/history/toml_util.h"

#include "core/text/unicode.h"

namespace quvix::clients::codex::history {

std::optional<format::toml::Document> parse_codex_toml(std::string_view text) {
    if (!core::text::is_valid_utf8(text)) return std::nullopt;
    return format::toml::Document::parse(text, nullptr);
}

std::optional<std::string> toml_item_string(const format::toml::Item* item) {
    if (!item || !item->is_value() || !item->value->is_string()) return std::nullopt;
    return item->value->as_string();
}

std::string trimmed(std::string_view text) { return std::string(core::text::trim_white_space(text)); }

} // namespace quvix::clients::codex::history
