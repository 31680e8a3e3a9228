#include "clients/claude_desktop/gateway_config.h"

#include <system_error>

#include "clients/claude_desktop/provider_checks.h"
#include "clients/shared/live_commit_services.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "database/current_provider.h"
#include "platform/desktop_clients.h"
#include "platform/fs.h"
#include "platform/platform_error.h"

namespace quvix::clients::claude_desktop {

namespace fs = std::filesystem;

namespace {

using format::Bytes;
using format::LiveResult;

// The keys of the entry file that follow the provider; a 1p write strips them, a 3p write
// sets or removes each of them.
constexpr const char* kGatewayManagedKeys[] = {"inferenceProvider",      "inferenceGatewayBaseUrl",
                                               "inferenceGatewayApiKey", "inferenceGatewayAuthScheme",
                                               "inferenceModels",        "modelDiscoveryEnabled"};
// What a 1p write takes out of the 3p configuration's `enterpriseConfig`: left there, they
// would keep Claude Desktop pointed at the gateway.
constexpr const char* kGatewayEnterpriseKeys[] = {"disableDeploymentModeChooser", "inferenceGatewayApiKey",
                                                  "inferenceGatewayAuthScheme", "inferenceGatewayBaseUrl",
                                                  "inferenceProvider"};

bool cdg_is_managed_key(std::string_view key) {
    for (const char* managed : kGatewayManagedKeys)
        if (key == managed) return true;
    return false;
}

bool cdg_is_own_entry(const Json& element) {
    if (!element.is_object()) return false;
    auto id = element.find("id");
    return id != element.end() && id->is_string() &&
           id->get_ref<const std::string&>() == claude_desktop::kClaudeDesktopEntryId;
}

bool cdg_entry_exists(const fs::path& path) {
    std::error_code ec;
    (void)platform::entry_status(path, ec);
    return !ec;
}

std::string cdg_text(const fs::path& path) { return core::text::path_to_utf8(path); }

// The entry file of a 3p write: the managed keys this provider does not set go; the
// provider's values are set, in the entry's own key order; the two keys Claude Desktop lets
// the user tune are only written when absent.
format::LiveTransform cdg_entry_transform(Json entry) {
    return [entry = std::move(entry)](const std::string& path,
                                      const std::optional<Bytes>& current) -> LiveResult<std::optional<Bytes>> {
        auto doc = format::parse_json_document(path, current);
        if (!doc) return std::unexpected(std::move(doc).error());
        Json kept = Json::object();
        for (auto it = doc->value.begin(); it != doc->value.end(); ++it)
            if (!cdg_is_managed_key(it.key()) || entry.contains(it.key())) kept[it.key()] = std::move(it.value());
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            const bool user_tunable =
                it.key() == "coworkEgressAllowedHosts" || it.key() == "disableDeploymentModeChooser";
            if (user_tunable && kept.contains(it.key())) continue;
            kept[it.key()] = it.value();
        }
        doc->value = std::move(kept);
        auto bytes = format::render_json_document(path, *doc);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        return std::optional<Bytes>(std::move(*bytes));
    };
}

Json cdg_build_entry(const Provider& provider, const ClaudeDesktopGatewayCredentials& credentials,
                     const std::vector<ClaudeDesktopRoute>& routes) {
    Json entry = Json::object();
    entry["coworkEgressAllowedHosts"] = Json::array({"*"});
    entry["disableDeploymentModeChooser"] = true;
    entry["inferenceGatewayApiKey"] = credentials.token;
    entry["inferenceGatewayAuthScheme"] = "bearer";
    entry["inferenceGatewayBaseUrl"] = credentials.base_url;
    entry["inferenceProvider"] = "gateway";
    if (!routes.empty()) {
        Json models = Json::array();
        for (const auto& route : routes) models.push_back(build_claude_desktop_model_entry(route));
        entry["inferenceModels"] = std::move(models);
    }
    if (provider.settingsConfig.is_object() && provider.settingsConfig.contains("models"))
        entry["modelDiscoveryEnabled"] = false;
    return entry;
}

format::JsonPatch cdg_prune_managed_keys() {
    format::JsonPatch patch;
    patch.remove_matching.push_back({{}, [](std::string_view key) { return cdg_is_managed_key(key); }});
    return patch;
}

} // namespace

std::vector<fs::path> list_claude_desktop_config_paths() {
    auto paths = claude_desktop::claude_desktop_config_paths();
    return {paths.config_1p, paths.config_3p, paths.entry_file, paths.meta_file};
}

format::JsonPatch build_deployment_mode_patch(std::string_view mode) {
    format::JsonPatch patch;
    patch.set.push_back({{"deploymentMode"}, Json(std::string(mode))});
    return patch;
}

format::LiveTransform render_claude_desktop_meta(bool registering) {
    return [registering](const std::string& path,
                         const std::optional<Bytes>& current) -> LiveResult<std::optional<Bytes>> {
        auto doc = format::parse_json_document(path, current);
        if (!doc) return std::unexpected(std::move(doc).error());
        Json& meta = doc->value;
        const std::string own_id(claude_desktop::kClaudeDesktopEntryId);
        auto entries = meta.find("entries");
        if (entries != meta.end() && !entries->is_array())
            return std::unexpected(format::LiveError::shape(path, {"entries"}, "数组"));
        if (registering) {
            if (entries == meta.end()) entries = meta.emplace("entries", Json::array()).first;
            bool named = false;
            for (Json& element : *entries)
                if (cdg_is_own_entry(element)) {
                    element["name"] = kClaudeDesktopEntryName;
                    named = true;
                    break;
                }
            if (!named) entries->push_back(Json{{"id", own_id}, {"name", kClaudeDesktopEntryName}});
            meta["appliedId"] = own_id;
        } else {
            std::optional<std::string> fallback;
            if (entries != meta.end()) {
                Json kept = Json::array();
                for (Json& element : *entries)
                    if (!cdg_is_own_entry(element)) kept.push_back(std::move(element));
                *entries = std::move(kept);
                // Claude Desktop falls back to another library entry rather than to none.
                for (const Json& element : *entries)
                    if (element.is_object())
                        if (auto id = element.find("id"); id != element.end() && id->is_string()) {
                            fallback = id->get<std::string>();
                            break;
                        }
            }
            auto applied = meta.find("appliedId");
            if (applied != meta.end() && applied->is_string() && applied->get_ref<const std::string&>() == own_id) {
                if (fallback)
                    *applied = *fallback;
                else
                    meta.erase("appliedId");
            }
        }
        auto bytes = format::render_json_document(path, *doc);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        return std::optional<Bytes>(std::move(*bytes));
    };
}

format::LiveTransform render_claude_desktop_enterprise_config() {
    return
        [](const std::string& path, const std::optional<Bytes>& current) -> format::LiveResult<std::optional<Bytes>> {
            auto doc = format::parse_json_document(path, current);
            if (!doc) return std::unexpected(std::move(doc).error());
            auto patched = format::apply_json_patch_at_path(path, doc->value, build_deployment_mode_patch("1p"));
            if (!patched) return std::unexpected(std::move(patched).error());
            // An `enterpriseConfig` that is not an object is the user's own and stays as it is.
            auto enterprise = doc->value.find("enterpriseConfig");
            if (enterprise != doc->value.end() && enterprise->is_object()) {
                for (const char* key : kGatewayEnterpriseKeys) enterprise->erase(key);
                if (enterprise->empty()) doc->value.erase("enterpriseConfig");
            }
            auto bytes = format::render_json_document(path, *doc);
            if (!bytes) return std::unexpected(std::move(bytes).error());
            return std::optional<Bytes>(std::move(*bytes));
        };
}

Result<std::vector<live::LiveFileSpec>>
plan_claude_desktop_targets(const claude_desktop::ClaudeDesktopConfigPaths& paths,
                            const std::optional<Provider>& provider) {
    const bool third_party = provider && provider->id != kClaudeDesktopOfficialId;
    std::vector<live::LiveFileSpec> targets;
    if (third_party) {
        TRY_VOID(validate_claude_desktop_direct_provider(*provider));
        auto credentials = TRY(extract_claude_desktop_gateway_credentials(*provider));
        auto routes = TRY(collect_claude_desktop_model_routes(*provider));
        targets.push_back(
            {cdg_text(paths.config_1p), false, format::json_patch_transform(build_deployment_mode_patch("3p"))});
        targets.push_back(
            {cdg_text(paths.config_3p), false, format::json_patch_transform(build_deployment_mode_patch("3p"))});
        targets.push_back(
            {cdg_text(paths.entry_file), true, cdg_entry_transform(cdg_build_entry(*provider, credentials, routes))});
        targets.push_back({cdg_text(paths.meta_file), false, render_claude_desktop_meta(true)});
        return targets;
    }
    targets.push_back(
        {cdg_text(paths.config_1p), false, format::json_patch_transform(build_deployment_mode_patch("1p"))});
    targets.push_back({cdg_text(paths.config_3p), false, render_claude_desktop_enterprise_config()});
    targets.push_back({cdg_text(paths.meta_file), false, render_claude_desktop_meta(false)});
    // The entry file stays (with the user's own keys); it is only stripped when it exists.
    if (cdg_entry_exists(paths.entry_file))
        targets.push_back({cdg_text(paths.entry_file), true, format::json_patch_transform(cdg_prune_managed_keys())});
    return targets;
}

Result<void> run_claude_desktop_live_operation(const ClaudeDesktopWriteSite& site, const std::string& operation,
                                               const std::vector<live::LiveFileSpec>& targets,
                                               const live::PendingTarget& target) {
    const std::string key(kClaudeDesktopLiveTarget);
    auto live_operation = TRY(live::begin_live_operation(site.services, site.engine_dir, key));
    (void)TRY(live::run_live_operation(live_operation.dir(), live_operation.key(), operation, targets, target,
                                       live::standard_commit(site.services, site.engine_dir, key)));
    return {};
}

Result<void> write_claude_desktop_provider_config_at(const ClaudeDesktopWriteSite& site, const std::string& operation,
                                                     const std::optional<Provider>& provider,
                                                     const live::PendingTarget& target) {
    auto targets = TRY(plan_claude_desktop_targets(site.paths, provider));
    return run_claude_desktop_live_operation(site, operation, targets, target);
}

Result<void> write_claude_desktop_provider_config(const app::AppState& state, const std::string& operation,
                                                  const std::optional<Provider>& provider,
                                                  const live::PendingTarget& target) {
    if (!platform::claude_desktop_supported()) return platform::not_supported("Claude Desktop");
    ClaudeDesktopWriteSite site{claude_desktop::claude_desktop_config_paths(), live::quvix_data_dir(),
                                shared::live_commit_services(state.db)};
    return write_claude_desktop_provider_config_at(site, operation, provider, target);
}

Result<void> apply_claude_desktop_provider(const app::AppState& state, const Provider& provider) {
    return write_claude_desktop_provider_config(state, "apply", provider, live::new_live_apply_context(std::nullopt));
}

claude_desktop::ClaudeDesktopStatus read_claude_desktop_status_at(const claude_desktop::ClaudeDesktopConfigPaths& paths,
                                                                  const std::optional<Provider>& current) {
    auto status = claude_desktop::read_claude_desktop_status_at(paths);
    if (current && current->id != kClaudeDesktopOfficialId) {
        status.mode = ClaudeDesktopMode::Direct;
        if (auto credentials = extract_claude_desktop_gateway_credentials(*current))
            status.expected_base_url = credentials->base_url;
    }
    return status;
}

Result<claude_desktop::ClaudeDesktopStatus> read_claude_desktop_status(const app::AppState& state) {
    if (!platform::claude_desktop_supported()) return claude_desktop::ClaudeDesktopStatus{};
    std::optional<Provider> current;
    // A provider that cannot be loaded only leaves the expected side of the status empty.
    if (state.db)
        if (auto loaded = database::load_current_provider(*state.db, AppType::ClaudeDesktop))
            current = std::move(*loaded);
    return read_claude_desktop_status_at(claude_desktop::claude_desktop_config_paths(), current);
}

} // namespace quvix::clients::claude_desktop
