#pragma once
// One of the maker's groups as a provider of one client: the record built for a group, a
// client and a console key, the rules deciding which clients a group may be written into, and
// the names and metadata that tie a provider to this device's key.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/client.h"
#include "core/result.h"
#include "records/provider.h"
#include "services/quvix_console/groups.h"

namespace quvix::services::quvix_groups {

using quvix_console::QuvixGroup;

inline constexpr const char* kHiddenClientText = "此客户端已隐藏，不再创建或同步对应 Key";

// The module of a client the group features take, by its exact key text; null for a text that
// is not a client key and for the hidden clients.
const clients::ClientModule* quvix_group_client_module(std::string_view client);
// Whether `app` is hidden from the group features (no group can be written into it).
bool is_hidden_quvix_group_client(AppType app);

// The approval defaults a group provider brings: Claude Code's `permissions.defaultMode`, Gemini
// CLI's `config.general.defaultApprovalMode`, Grok Build's `ui.permission_mode` in its TOML text
// (the rest of that text kept byte for byte), as each client's group target sets them. Other
// clients are left as they are.
Result<void> apply_quvix_client_permission_defaults(AppType app, Provider& provider);

std::string format_rate_multiplier(double value);
std::string format_label_with_multiplier(const QuvixGroup& group);
std::string make_quvix_group_provider_name(std::string_view prefix, std::string_view label);
// "universal-<client>-quvix-group-<id>".
std::string quvix_group_provider_id(std::string_view client, std::int64_t group_id);
// "quvix-<client>": where a group client keeps its group entry.
std::string quvix_group_client_target_id(std::string_view client);

const QuvixGroup* find_group_provider_entry(const std::vector<QuvixGroup>& groups, const Provider* provider);
void apply_quvix_group_to_provider(Provider& provider, std::string_view key_id, std::string_view installation_id,
                                   std::string_view label);

bool is_quvix_group_compatible_with_client(const QuvixGroup& group, std::string_view client);
bool is_quvix_group_supported_for_client(const QuvixGroup& group, std::string_view client);

Result<Provider> build_quvix_group_client_config(std::string_view client, const QuvixGroup& group,
                                                 std::string_view key);
Result<Provider> build_quvix_group_provider(std::string_view client, std::string_view key, const QuvixGroup& group);

} // namespace quvix::services::quvix_groups
