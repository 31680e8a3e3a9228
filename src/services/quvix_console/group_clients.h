#pragma once
// Which clients a key of one of the maker's groups can be deployed to, asked of the clients'
// Quvix key facets.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "services/quvix_console/groups.h"

namespace quvix::services::quvix_console {

// An image or video group (by its name, its platform, or all its models): no client takes it.
bool classify_quvix_group_model_kind(const QuvixGroup& group);
// A model name holding "image" or "dall-e" in any ASCII letter case.
bool is_image_model_name(std::string_view model);
// The client keys, in the fixed order of the Quvix key clients; a message for a group whose
// family no client answers for.
Result<std::vector<std::string>> list_quvix_group_clients(const QuvixGroup& group);

} // namespace quvix::services::quvix_console
