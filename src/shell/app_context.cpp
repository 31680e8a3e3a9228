#include "shell/app_context.h"

#include <charconv>

#include "services/update/updater.h"
#include "shell/main_window.h"
#include "shell/tray_shell.h"

#ifndef QUVIX_VERSION
#define QUVIX_VERSION "1.0.55"
#endif

namespace quvix::shell {

namespace {

bool read_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (v.build.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto first = text.find('.');
    auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    if (!read_number(text.substr(0, first), v.major) ||
        !read_number(text.substr(first + 1, second - first - 1), v.minor) ||
        !read_number(text.substr(second + 1), v.patch))
        return std::nullopt;
    return v;
}

const platform::NativeWindowOptions* AppConfig::window(std::string_view label) const {
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

std::vector<std::string> AppConfig::deep_link_schemes() const {
    std::vector<std::string> out;
    const auto* schemes = plugins.contains("deep-link") ? &plugins["deep-link"]["desktop"]["schemes"] : nullptr;
    if (schemes && schemes->is_array())
        for (const auto& s : *schemes)
            if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
}

AppContext generate_app_context(const EmbeddedAssetSet& assets) {
    AppContext context;
    auto& config = context.config;
    config.product_name = "QuvixHub";
    config.version = QUVIX_VERSION;
    config.identifier = "com.quvix.app";
    config.windows.push_back(main_window_options());
    config.csp = page_content_security_policy(assets.configured_script_hash(), {});
    const auto updater = services::update::default_updater_config();
    config.plugins = Json::object();
    config.plugins["deep-link"] = {{"desktop", {{"schemes", {"quvix", "tandro"}}}}};
    config.plugins["updater"] = {{"endpoints", updater.endpoints}, {"pubkey", updater.public_key}};
    context.assets = &assets;
    context.default_window_icon = default_window_icon();
    context.package_info.name = config.product_name;
    context.package_info.version = parse_semantic_version(config.version).value_or(SemanticVersion{});
    context.package_info.short_name = "quvix";
    context.package_info.authors = "The QuvixHub developers";
    context.package_info.description = "One place for the configuration of AI coding clients";
    return context;
}

const AppContext& app_context() {
    static const AppContext context = generate_app_context(EmbeddedAssetSet::builtin());
    return context;
}

} // namespace quvix::shell
