#pragma once
// providers.json as a document: loading it with its shape check, the provider names it holds,
// the CLI's current default model, the guard that keeps that model from being taken away,
// and the edit that inserts, replaces or removes one provider with its models. Nothing here
// writes a file or takes a lock.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::copilot {

// `content` none: the file does not exist (an empty document). The path is for messages.
Result<Json> parse_copilot_providers_json(const std::filesystem::path& path, const std::optional<std::string>& content);
Result<Json> load_copilot_providers_json(const std::filesystem::path& path);

// The `name` of every provider entry that is an object with a string name.
std::set<std::string> copilot_provider_names(const Json& document);

// The trimmed `model` of the CLI's settings.json; none when missing, blank or not a string.
Result<std::optional<std::string>> read_copilot_default_model();

// Refuses a save (`settings` given) that drops the default model's model from its owner, and
// the removal (`settings` null) of that owner.
Result<void> guard_copilot_default_model(const std::optional<std::string>& default_model, const Json& document,
                                         std::string_view id, const Json* settings);

// A copy of `document` with the provider's entry and models inserted or replaced (`settings`
// given) or removed (`settings` null). `refuse_existing` turns an existing entry of that name
// into an error.
Result<Json> apply_copilot_provider_to_document(const Json& document, std::string_view id, const Json* settings,
                                                bool refuse_existing);

} // namespace quvix::clients::copilot
