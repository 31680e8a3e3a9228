#pragma once
// The Codex models a stored ChatGPT account may use (`get_codex_oauth_models`), read from the
// ChatGPT back end's Codex model endpoint whatever shape its reply takes.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "services/model_fetch.h"
#include "services/signin/codex/codex_oauth_manager.h"

namespace quvix::services::signin::codex {

// Sorted by id (bytes), the first of equal ids kept; the owner "Codex" when none is named.
std::vector<model_fetch::FetchedModel> parse_codex_model_list(const Json& reply);
// At most 512 characters, then "...".
std::string truncate_error_body(const std::string& body);

std::expected<std::vector<model_fetch::FetchedModel>, std::string>
get_codex_oauth_models(CodexOAuthManager& manager, const std::optional<std::string>& account_id);

} // namespace quvix::services::signin::codex
