#include "clients/dsh/dsh_profile_sync.h"

#include <algorithm>

#include <fmt/format.h>

#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/dsh_mcp.h"
#include "clients/dsh/dsh_profiles.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/dsh/dsh_write_plan.h"
#include "core/text/unicode.h"

namespace quvix::clients::dsh {

namespace fs = std::filesystem;

namespace {

bool dsh_sync_has_label(const std::vector<std::string>& receipt, const std::string& label) {
    return std::find(receipt.begin(), receipt.end(), label) != receipt.end();
}

} // namespace

fs::path get_dsh_profile_sync_receipt_path() {
    return get_dsh_home_dir() / core::text::path_from_text(kDshProfileSyncReceiptName);
}

Result<std::vector<std::string>> parse_dsh_profile_sync_receipt(std::string_view text) {
    std::vector<std::string> labels;
    if (core::text::is_blank(text)) return labels;
    const auto invalid = [] { return AppError::config("Invalid DeepSeek Harness profile sync receipt"); };
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_array()) return invalid();
    for (const auto& item : *parsed) {
        if (!item.is_string()) return invalid();
        labels.push_back(item.get<std::string>());
    }
    return labels;
}

Result<void> rebuild_dsh_profiles(const DshOrderedJsonMap& providers, const DshOrderedJsonMap& mcp_servers) {
    if (providers.empty() && mcp_servers.empty()) return ok();
    const fs::path receipt_path = get_dsh_profile_sync_receipt_path();
    const std::vector<fs::path> profiles = list_dsh_profile_patch_paths();
    {
        const auto receipt = TRY(parse_dsh_profile_sync_receipt(TRY(read_dsh_text_file(receipt_path))));
        if (std::all_of(profiles.begin(), profiles.end(),
                        [&](const fs::path& path) { return dsh_sync_has_label(receipt, dsh_profile_label(path)); }))
            return ok();
    }

    std::vector<fs::path> targets{get_dsh_credentials_path()};
    targets.insert(targets.end(), profiles.begin(), profiles.end());
    targets.push_back(receipt_path);

    DshPlanFunction plan = [&](const std::vector<fs::path>& paths,
                               const std::vector<std::string>& current) -> Result<std::vector<std::string>> {
        std::vector<std::string> planned = current;
        auto receipt = TRY(parse_dsh_profile_sync_receipt(current.back()));
        const std::size_t count = profiles.size();
        auto profile_text = [&](std::size_t k) -> const std::string& { return current[k + 1]; };

        for (std::size_t k = 0; k < count; ++k) {
            const std::string label = dsh_profile_label(profiles[k]);
            if (dsh_sync_has_label(receipt, label)) continue;

            bool provider_present = false;
            for (const auto& [id, settings] : providers)
                if (TRY(find_dsh_provider_in_patch(profile_text(k), id))) provider_present = true;
            bool mcp_present = false;
            for (const auto& [id, spec] : mcp_servers)
                if (TRY(find_dsh_mcp_entry(profile_text(k), id))) mcp_present = true;

            if (!providers.empty() && !provider_present) {
                for (const auto& [id, settings] : providers) {
                    std::optional<Json> entry;
                    for (std::size_t s = 0; s < count && !entry; ++s) {
                        auto source = TRY(find_dsh_provider_in_patch(profile_text(s), id));
                        if (!source) continue;
                        entry = dsh_yaml_to_json(*source);
                        if (!entry)
                            return AppError::config(
                                fmt::format("Provider '{}' contains dynamic YAML; edit it in DeepSeek Harness", id));
                        // The copy must be something the source profile itself would accept.
                        TRY_VOID(apply_dsh_provider_entry(profile_text(s), id, entry, false));
                    }
                    if (!entry) {
                        auto built = TRY(build_dsh_provider_entry(id, settings, planned[0]));
                        planned[0] = std::move(built.credentials_text);
                        entry = std::move(built.entry);
                    }
                    const std::string with_entry = TRY(apply_dsh_provider_entry(planned[k + 1], id, entry, true));
                    planned[k + 1] =
                        TRY(ensure_dsh_headless_credentials_plugin(paths[k + 1], with_entry, *entry, planned[0]));
                }
            }

            if (!mcp_present) {
                for (const auto& [id, spec] : mcp_servers) {
                    TRY_VOID(validate_dsh_mcp_server(id, spec));
                    std::optional<YamlValue> source;
                    for (std::size_t s = 0; s < count && !source; ++s) {
                        source = TRY(find_dsh_mcp_entry(profile_text(s), id));
                        if (source) TRY_VOID(write_dsh_mcp_entry(profile_text(s), id, spec));
                    }
                    planned[k + 1] = source ? TRY(insert_dsh_mcp_entry_copy(planned[k + 1], *source))
                                            : TRY(write_dsh_mcp_entry(planned[k + 1], id, spec));
                }
            }
            receipt.push_back(label);
        }
        planned.back() = to_json_compact(Json(receipt));
        return planned;
    };
    return run_dsh_write_plan(targets, plan, {});
}

} // namespace quvix::clients::dsh
