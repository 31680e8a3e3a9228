/*
 * Turns a console group into a provider record for one client and decides whether that client may
 * take the group. Clients that keep groups as their own records get settings straight from their
 * group target, behind the compatibility check. The others go through a universal provider which
 * their target projects into the client's shape, behind the console's list of clients for the
 * group. Both paths share the group metadata, which the merge and ownership tests in
 * group_records.cpp read later. The code here builds and judges records but does not store them.
 */
#include "services/quvix_groups/group_provider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "clients/client_orders.h"
#include "clients/registry.h"
#include "clients/shared/quvix_group_settings.h"
#include "core/text/ascii.h"
#include "network/endpoints.h"
#include "records/quvix_groups/group_rules.h"
#include "services/provider/universal_live.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/group_clients.h"
#include "services/quvix_groups/default_models.h"

namespace quvix::services::quvix_groups {

namespace {

clients::QuvixGroupShape shape_of(const QuvixGroup& group) {
    return clients::QuvixGroupShape{group.name, group.platform, group.supported_models};
}

// Metadata shared by both builders. A group without a rate leaves the multiplier unset, which
// clears a stored one at the next merge. The key and installation fields stay empty until
// apply_quvix_group_to_provider fills them.
ProviderMeta group_meta(const QuvixGroup& group) {
    ProviderMeta meta;
    if (group.rate_multiplier) meta.costMultiplier = format_rate_multiplier(*group.rate_multiplier);
    meta.providerType = std::string(kQuvixGroupProviderType);
    meta.quvixGroupId = group.id;
    meta.quvixGroupName = group.name;
    meta.quvixPlatform = group.platform;
    return meta;
}

} // namespace

Result<void> apply_quvix_client_permission_defaults(AppType app, Provider& provider) {
    const clients::QuvixGroupTarget* target = clients::client_module(app).quvix_group_target();
    return target ? target->apply_quvix_permission_defaults(provider) : Result<void>{};
}

const clients::ClientModule* quvix_group_client_module(std::string_view client) {
    auto app = parse_app_type(client);
    if (!app) return nullptr;
    const clients::ClientModule& module = clients::client_module(*app);
    // Comparing with the module's own key refuses an alias that the parser accepts, so ids built
    // from this text have one spelling per client.
    if (module.key() != client || !module.quvix_group_target()) return nullptr;
    return &module;
}

bool is_hidden_quvix_group_client(AppType app) { return clients::client_module(app).quvix_group_target() == nullptr; }

std::string format_rate_multiplier(double value) {
    // The C library rounds the exact binary value, ties to even, as the shown multiplier must.
    char buffer[64];
    // Four decimals are printed, then trailing zeros and a bare point go: 1.5 passes through
    // "1.5000" to "1.5", 2 through "2.0000" and "2." to "2", and 0.00004 through "0.0000" to "0".
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    std::string text(buffer);
    // Text such as "inf" or "nan" has no point and is returned as printed.
    if (text.find('.') == std::string::npos) return text;
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

std::string format_label_with_multiplier(const QuvixGroup& group) {
    // A missing, infinite or NaN rate leaves the bare name; a group "Pro" at 1.50 reads "Pro ·
    // 1.5x".
    if (group.rate_multiplier && std::isfinite(*group.rate_multiplier))
        return fmt::format("{} · {}x", group.name, format_rate_multiplier(*group.rate_multiplier));
    return group.name;
}

// A label that already starts with "qx-" stands without the prefix. The limit of 50 counts bytes,
// not characters: an 8-byte prefix with a 35-byte label makes exactly 50 and keeps "Quvix", while
// a 36-byte label makes 51 and gets "QX", which brings it to 48. The label itself is not
// shortened.
std::string make_quvix_group_provider_name(std::string_view prefix, std::string_view label) {
    if (label.size() >= 3 && label.starts_with("qx-")) return fmt::format("Quvix {}", label);
    std::string name = fmt::format("Quvix {} {}", prefix, label);
    if (name.size() > 50) return fmt::format("QX {} {}", prefix, label);
    return name;
}

std::string quvix_group_provider_id(std::string_view client, std::int64_t group_id) {
    return fmt::format("universal-{}-quvix-group-{}", client, group_id);
}

std::string quvix_group_client_target_id(std::string_view client) { return fmt::format("quvix-{}", client); }

// Looks through the whole list by name first, and by id if no name matches. With groups 1 "A" and
// 2 "B", metadata naming "B" with id 1 gives group 2. Without metadata or a match the first group
// is the fallback, so null means an empty list. The result points into `groups` and is valid no
// longer than its elements are.
const QuvixGroup* find_group_provider_entry(const std::vector<QuvixGroup>& groups, const Provider* provider) {
    if (groups.empty()) return nullptr;
    if (!provider || !provider->meta) return &groups.front();
    const ProviderMeta& meta = *provider->meta;
    if (meta.quvixGroupName)
        for (const auto& g : groups)
            if (g.name == *meta.quvixGroupName) return &g;
    if (meta.quvixGroupId)
        for (const auto& g : groups)
            if (g.id == *meta.quvixGroupId) return &g;
    return &groups.front();
}

// Ties the record to a console key and this device. The ownership tests compare both ids as exact
// text, and a merge copies these fields from the fresh record, so this has to run before the
// merge. The installation id also serves as the prefix of the key name.
void apply_quvix_group_to_provider(Provider& provider, std::string_view key_id, std::string_view installation_id,
                                   std::string_view label) {
    if (!provider.meta) provider.meta = ProviderMeta{};
    provider.meta->quvixManagedKeyId = std::string(key_id);
    provider.meta->quvixManagedInstallationId = std::string(installation_id);
    provider.meta->quvixManagedKeyName = make_quvix_group_provider_name(installation_id, label);
}

// Judges clients that keep group records; a client of the other sort gets false here. The group's
// own properties are checked first, and the client's target has the last word.
bool is_quvix_group_compatible_with_client(const QuvixGroup& group, std::string_view client) {
    const clients::ClientModule* module = quvix_group_client_module(client);
    if (!module || !module->quvix_group_target()->takes_quvix_group_records()) return false;
    if (quvix_console::is_quvix_default_group_name(group.name)) return false;
    if (quvix_console::classify_quvix_group_model_kind(group)) return false;
    if (group.supported_models.empty()) return false;
    const clients::QuvixGroupTarget& target = *module->quvix_group_target();
    const auto shape = shape_of(group);
    // Only a Gemini group may carry a model of the Google protocol: the entry's SDK follows the
    // group, so such a model elsewhere would be sent the wrong protocol.
    for (const auto& model : group.supported_models)
        if (records::quvix_groups::quvix_group_model_api_format(group.platform, group.supported_models, model) ==
            records::quvix_groups::kGoogleGenerativeFormat) {
            if (group.platform != "gemini") return false;
            // One such model settles the matter for a Gemini group, so the rest need no look.
            break;
        }
    return target.accepts_quvix_group(shape);
}

// Answers for both sorts of client. Image groups are refused here for both, a test the
// compatibility function does not make itself. After the shared checks, one sort is judged by the
// compatibility rules and the other by the console's list.
bool is_quvix_group_supported_for_client(const QuvixGroup& group, std::string_view client) {
    const clients::ClientModule* module = quvix_group_client_module(client);
    if (!module) return false;
    if (quvix_console::is_quvix_default_group_name(group.name) || group.supported_models.empty()) return false;
    if (quvix_console::classify_quvix_group_model_kind(group) || quvix_console::is_quvix_image_group(group))
        return false;
    if (module->quvix_group_target()->takes_quvix_group_records())
        return is_quvix_group_compatible_with_client(group, client);
    auto apps = quvix_console::list_quvix_group_clients(group);
    // A bool cannot carry the error, so a list that cannot be had counts as unsupported;
    // build_quvix_group_provider passes that error on.
    if (!apps) return false;
    return std::find(apps->begin(), apps->end(), client) != apps->end();
}

Result<Provider> build_quvix_group_client_config(std::string_view client, const QuvixGroup& group,
                                                 std::string_view key) {
    // The lines below rely on this check: once it passes, the module and its target are not null
    // and the model list has a first element.
    if (!is_quvix_group_compatible_with_client(group, client))
        return std::unexpected(AppError::message("当前分组不支持此客户端"));
    const clients::QuvixGroupTarget& target = *quvix_group_client_module(client)->quvix_group_target();
    clients::QuvixGroupConnection to;
    to.host_url = provider::current_quvix_api_base_url();
    // Trailing slashes are dropped from the copy so the version path joins with a single slash;
    // host_url keeps its form.
    std::string base = to.host_url;
    while (base.ends_with('/')) base.pop_back();
    to.versioned_base = base + (group.platform == "gemini" ? "/v1beta" : "/v1");
    to.lead_format = records::quvix_groups::quvix_group_model_api_format(group.platform, group.supported_models,
                                                                         group.supported_models.front());
    to.key = std::string(key);

    Provider p;
    p.id = quvix_group_provider_id(client, group.id);
    p.name = format_label_with_multiplier(group);
    p.settingsConfig = target.quvix_group_settings(shape_of(group), to);
    p.websiteUrl = to.host_url;
    p.notes = group.description;
    p.inFailoverQueue = false;
    ProviderMeta meta = group_meta(group);
    // Set before the target adds its own marks, so a target that changes the flag has the last
    // word.
    meta.liveConfigManaged = false;
    target.mark_quvix_group_meta(meta);
    p.meta = std::move(meta);
    return p;
}

// The client text picks the builder. For the projected sort, the checks on models, client list,
// key and target all come before the universal provider is made.
Result<Provider> build_quvix_group_provider(std::string_view client, std::string_view key, const QuvixGroup& group) {
    // The clients that hold several providers side by side take a group as their own record;
    // the hidden ones among them are answered by that builder too (it refuses them).
    for (AppType additive : clients::client_order(clients::ClientOrder::QuvixGroupOwnRecords))
        if (client == app_type_as_str(additive)) return build_quvix_group_client_config(client, group, key);
    if (group.supported_models.empty())
        return std::unexpected(AppError::message("当前分组没有可用模型，请刷新模型目录后重试"));
    const auto apps = TRY(quvix_console::list_quvix_group_clients(group));
    if (std::find(apps.begin(), apps.end(), client) == apps.end())
        return std::unexpected(AppError::message(fmt::format("分组 {} 不支持当前应用", group.name)));
    auto app = parse_app_type(client);
    if (!app) return std::unexpected(AppError::message(format_app_error(app.error())));
    const clients::QuvixGroupTarget* target = clients::client_module(*app).quvix_group_target();
    // A client that takes group records should have matched the loop above; one that did not is
    // refused here instead of being projected.
    if (!target || target->takes_quvix_group_records())
        return std::unexpected(AppError::message(clients::kQuvixGroupUnsupportedText));

    // This universal provider is a temporary carrier: it is filled in, moved into the projection
    // and gone. What the caller receives is the projected record.
    UniversalProvider u = new_universal_provider(
        fmt::format("quvix-group-{}", group.id), format_label_with_multiplier(group),
        std::string(kQuvixGroupProviderType), provider::current_quvix_api_base_url(), std::string(key));
    // Every part is chosen; the client's projection reads its own.
    UniversalProviderApps all;
    all.claude = all.codex = all.gemini = all.grokbuild = true;
    u.models = default_models_for_quvix_group(group, all);
    u.group = quvix_console::quvix_group_to_json(group);
    u.websiteUrl = quvix_console::quvix_console_base_url();
    u.notes = group.description;
    u.meta = group_meta(group);
    auto projected = target->project_quvix_group_provider(std::move(u));
    if (!projected) return std::unexpected(AppError::message(fmt::format("无法生成 {} 的本地配置", group.name)));
    // Applied after the projection because the defaults go into the client's own settings, which
    // do not exist until then.
    if (auto applied = apply_quvix_client_permission_defaults(*app, *projected); !applied)
        return std::unexpected(applied.error());
    return std::move(*projected);
}

} // namespace quvix::services::quvix_groups
