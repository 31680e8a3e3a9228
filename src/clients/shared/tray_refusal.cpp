#include "clients/shared/tray_refusal.h"

#include <array>
#include <string_view>

#include <toml++/toml.h>

#include "core/text/unicode.h"
#include "format/parse_budget.h"

namespace quvix::clients::shared {
namespace {

std::optional<std::string> scan_wire_api_lines(std::string_view text) {
    std::optional<std::string> found;
    int count = 0;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto eq = line.find('=');
        if (eq == std::string_view::npos || core::text::trim_white_space(line.substr(0, eq)) != "wire_api") continue;
        ++count;
        std::string_view value = core::text::trim_white_space(line.substr(eq + 1));
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        found = std::string(value);
    }
    if (count != 1) return std::nullopt;
    return found;
}

} // namespace

bool tray_oauth_provider(const Provider& provider) {
    if (!provider.meta || !provider.meta->providerType) return false;
    const std::string& type = *provider.meta->providerType;
    return type == "github_copilot" || type == "codex_oauth" || type == "xai_oauth";
}

bool tray_routed_provider(const Provider& provider) {
    return tray_oauth_provider(provider) || (provider.meta && provider.meta->isFullUrl.value_or(false));
}

std::optional<std::string> tray_wire_api(const Provider& provider) {
    if (!provider.settingsConfig.is_object()) return std::nullopt;
    auto it = provider.settingsConfig.find("config");
    if (it == provider.settingsConfig.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    auto admitted = format::admit_parse(text, format::ParsedFormat::Toml);
    if (!admitted) return scan_wire_api_lines(text);
    ::toml::table doc;
    try {
        doc = ::toml::parse(text);
    } catch (const ::toml::parse_error&) {
        return scan_wire_api_lines(text);
    }
    if (auto name = doc["model_provider"].value<std::string>()) {
        // A named entry that is there decides, even when it is no table: the top-level
        // `wire_api` is only for a provider the document does not describe.
        if (auto entry = doc["model_providers"][*name]) {
            if (auto* table = entry.as_table()) return (*table)["wire_api"].value<std::string>();
            return std::nullopt;
        }
    }
    return doc["wire_api"].value<std::string>();
}

bool tray_refuses_codex_style(const Provider& provider) {
    if (tray_routed_provider(provider)) return true;
    if (provider.meta && provider.meta->apiFormat &&
        (*provider.meta->apiFormat == "anthropic" || *provider.meta->apiFormat == "openai_chat"))
        return true;
    auto wire = tray_wire_api(provider);
    if (!wire) return false;
    static constexpr std::array<std::string_view, 11> kChatFamily{"chat",
                                                                  "claude",
                                                                  "messages",
                                                                  "anthropic",
                                                                  "openai_chat",
                                                                  "openai-chat",
                                                                  "chat_completions",
                                                                  "chat-completions",
                                                                  "anthropic_messages",
                                                                  "anthropic-messages",
                                                                  "openai_chat_completions"};
    const std::string lower = core::text::to_lower(*wire);
    for (auto name : kChatFamily)
        if (lower == name) return true;
    return false;
}

} // namespace quvix::clients::shared
