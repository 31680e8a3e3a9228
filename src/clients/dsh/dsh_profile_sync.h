#pragma once
// Filling DeepSeek Harness profiles that appeared after the providers and MCP servers were
// written (a new `headless` or `acp` profile, say).
//
// Each profile is filled once: its label then goes into `.tandro-profile-sync.json` in the
// DeepSeek Harness home (a compact JSON array of labels that only grows), and later runs leave
// it alone, so entries the user removes in DeepSeek Harness are not put back. A profile gets
// the stored providers only when it holds none of them, and the MCP servers only when it holds
// none of those; what other profiles already hold is copied, so that all profiles agree.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::dsh {

inline constexpr std::string_view kDshProfileSyncReceiptName = ".tandro-profile-sync.json";

// id -> value, in the caller's order.
using DshOrderedJsonMap = std::vector<std::pair<std::string, Json>>;

std::filesystem::path get_dsh_profile_sync_receipt_path();
// The labels of a receipt text; blank text is an empty receipt.
Result<std::vector<std::string>> parse_dsh_profile_sync_receipt(std::string_view text);
// `providers`: settings of the stored providers DeepSeek Harness holds; `mcp_servers`: specs of
// the MCP servers enabled for it.
Result<void> rebuild_dsh_profiles(const DshOrderedJsonMap& providers, const DshOrderedJsonMap& mcp_servers);

} // namespace quvix::clients::dsh
