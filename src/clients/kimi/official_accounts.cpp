#include "clients/kimi/official_accounts.h"

#include <array>

#include <fmt/format.h>

#include "clients/kimi/config_document.h"
#include "clients/kimi/provider_settings.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "live/client_file_rollback.h"
#include "network/url.h"

namespace quvix::clients::kimi {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKimiOfficialName = "Kimi Official";
constexpr std::string_view kKimiOfficialSeparator = " \u00b7 ";
// Fields of an official model the vendor may withdraw: never carried over from the file.
constexpr std::array<const char*, 6> kKimiOfficialVolatile = {"capabilities", "support_efforts", "default_effort",
                                                              "protocol",     "beta_api",        "adaptive_thinking"};

// The first `count` characters (code points) of UTF-8 text.
std::string_view kimi_official_first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xc0) == 0x80) continue;
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

bool kimi_official_blank(const std::optional<std::string>& value) { return !value || core::text::is_blank(*value); }

} // namespace

Result<void> apply_kimi_official_models(const fs::path& home, std::string_view provider_id,
                                        const fs::path& credential_path, std::string_view credential_text,
                                        std::string_view base_url, const Json& oauth,
                                        const KimiOfficialModels& models) {
    return with_kimi_config_lock([&]() -> Result<void> {
        const fs::path path = home / "config.toml";
        const Json before = TRY(read_kimi_config_json(path));
        Json after = before;
        for (const char* key : {"providers", "models", "services"}) {
            if (!after.contains(key)) after[key] = Json::object();
            if (!after[key].is_object()) return AppError::config(fmt::format("Invalid Kimi Code {} table", key));
        }
        const std::string id(provider_id);

        Json official_models = Json::object();
        for (const auto& [key, table] : models) {
            Json entry = Json::object();
            if (auto existing = after["models"].find(key); existing != after["models"].end()) {
                if (!existing->is_object()) return AppError::config(fmt::format("Invalid Kimi Code model '{}'", key));
                auto owner = existing->find("provider");
                if (owner != existing->end() && !(owner->is_string() && *owner == id))
                    return AppError::invalid_input(
                        fmt::format("Kimi Code model key '{}' belongs to another provider", key));
                entry = *existing;
            }
            for (const char* dropped : kKimiOfficialVolatile) entry.erase(dropped);
            if (table.is_object())
                for (auto it = table.begin(); it != table.end(); ++it) entry[it.key()] = it.value();
            official_models[key] = std::move(entry);
        }

        Json provider_table = Json::object();
        if (auto existing = after["providers"].find(id); existing != after["providers"].end() && existing->is_object())
            provider_table = *existing;
        provider_table["type"] = "kimi";
        provider_table["base_url"] = std::string(base_url);
        provider_table["api_key"] = "";
        provider_table["oauth"] = oauth;

        Json settings = Json::object();
        settings["provider"] = provider_table;
        settings["models"] = official_models;
        TRY_VOID(validate_kimi_provider_settings(provider_id, settings));

        after["providers"][id] = std::move(provider_table);
        for (auto it = official_models.begin(); it != official_models.end(); ++it)
            after["models"][it.key()] = it.value();

        const Json* current = after.contains("default_model") ? &after["default_model"] : nullptr;
        const bool default_ok =
            current && current->is_string() && after["models"].contains(current->get_ref<const std::string&>());
        if (!default_ok && !models.empty()) after["default_model"] = models.front().first;

        for (auto [name, suffix] : {std::pair{"moonshot_search", "search"}, std::pair{"moonshot_fetch", "fetch"}}) {
            if (after["services"].contains(name)) continue;
            Json service = Json::object();
            service["base_url"] = fmt::format("{}/{}", base_url, suffix);
            service["api_key"] = "";
            service["oauth"] = oauth;
            after["services"][name] = std::move(service);
        }

        return live::write_client_file_with_rollback(
            path, [&]() { return write_kimi_config_toml(path, before, after); },
            [&]() -> Result<void> {
                // The account's tokens: readable by the owner alone.
                return config::write_file_with_parent_dirs(credential_path, credential_text,
                                                           config::FileAccess::owner_only);
            });
    });
}

Result<void> use_kimi_account_provider(const fs::path& home, std::string_view provider_id) {
    return with_kimi_config_lock([&]() -> Result<void> {
        const fs::path path = home / "config.toml";
        const Json before = TRY(read_kimi_config_json(path));
        bool signed_in = false;
        if (auto providers = before.find("providers"); providers != before.end() && providers->is_object()) {
            if (auto entry = providers->find(std::string(provider_id));
                entry != providers->end() && entry->is_object()) {
                auto oauth = entry->find("oauth");
                if (oauth != entry->end() && oauth->is_object()) {
                    auto key = oauth->find("key");
                    signed_in = key != oauth->end() && key->is_string() && !key->get_ref<const std::string&>().empty();
                }
            }
        }
        if (!signed_in) return AppError::invalid_input("Sign in to Kimi Code to add official models first");
        Json after = before;
        TRY_VOID(select_kimi_default_model_for_provider(after, provider_id));
        return write_kimi_config_toml(path, before, after);
    });
}

std::string kimi_official_provider_label(std::string_view provider_id,
                                         const std::optional<std::string>& account_label) {
    if (account_label) {
        auto trimmed = core::text::trim_white_space(*account_label);
        if (!trimmed.empty()) return fmt::format("{}{}{}", kKimiOfficialName, kKimiOfficialSeparator, trimmed);
    }
    if (provider_id == kKimiManagedProviderId) return std::string(kKimiOfficialName);
    for (std::string_view prefix :
         {std::string_view("Kimi 订阅 "), std::string_view("Kimi Subscription "), std::string_view("Kimi ")}) {
        if (provider_id.starts_with(prefix))
            return fmt::format("{}{}{}", kKimiOfficialName, kKimiOfficialSeparator, provider_id.substr(prefix.size()));
    }
    std::string_view rest = provider_id;
    if (rest.starts_with(kKimiAccountProviderPrefix)) rest.remove_prefix(kKimiAccountProviderPrefix.size());
    return fmt::format("{} ({})", kKimiOfficialName, kimi_official_first_chars(rest, 8));
}

void normalize_kimi_official_provider_record(Provider& provider, const std::optional<std::string>& account_label) {
    if (!is_kimi_oauth_provider_config(provider.settingsConfig)) {
        if (provider.category == "official") provider.category.reset();
        return;
    }
    provider.category = "official";
    if (core::text::is_blank(provider.name) || provider.name == provider.id ||
        std::string_view(provider.name).starts_with(kKimiOfficialName))
        provider.name = kimi_official_provider_label(provider.id, account_label);
    if (kimi_official_blank(provider.icon)) provider.icon = "kimi";

    bool international = false;
    const Json& block = provider.settingsConfig["provider"];
    if (auto base_url = block.find("base_url"); base_url != block.end() && base_url->is_string()) {
        auto url = network::parse_url(base_url->get_ref<const std::string&>());
        international = url && url->host == kKimiInternationalApiHost;
    }
    const auto& site = provider.websiteUrl;
    if (kimi_official_blank(site) || *site == kKimiInternationalWebsite || *site == kKimiMainlandWebsite)
        provider.websiteUrl = std::string(international ? kKimiInternationalWebsite : kKimiMainlandWebsite);
}

} // namespace quvix::clients::kimi
