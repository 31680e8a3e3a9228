#pragma once
// The reading of the Codex models a stored ChatGPT account may use (`get_codex_oauth_models`,
// CodexApiClient::models): the ChatGPT back end's Codex model endpoint, whatever shape its
// reply takes.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "records/fetched_model.h"

namespace quvix::clients::codex::signin {

// Sorted by id (bytes), the first of equal ids kept; the owner "Codex" when none is named.
std::vector<FetchedModel> parse_codex_model_list(const Json& reply);
// At most 512 characters, then "...".
std::string truncate_error_body(const std::string& body);

} // namespace quvix::clients::codex::signin
