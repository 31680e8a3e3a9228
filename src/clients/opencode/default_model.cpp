/*
 * Gives the provider page the default model and the ids of the live providers, with model access
 * going through the shared configuration document and the ids taken from the provider entries.
 */
#include "clients/opencode/default_model.h"

#include <fmt/format.h>

#include "clients/opencode/config_document.h"
#include "clients/opencode/provider_entries.h"
#include "core/text/unicode.h"

namespace quvix::clients::opencode {

Result<std::optional<std::string>> read_opencode_default_model() {
    Json value = TRY(read_opencode_config_value());
    // A missing model and one that is not a string both give none, not an error.
    if (auto model = value.find("model"); model != value.end() && model->is_string())
        return std::optional<std::string>(model->get<std::string>());
    return std::optional<std::string>{};
}

Result<void> write_opencode_default_model(const std::string& model) {
    std::string trimmed(core::text::trim_white_space(model));
    auto slash = trimmed.find('/');
    // The same rule as in set_opencode_current_model, which writes the same member; a change to
    // the accepted form has to be made in both.
    if (slash == std::string::npos || slash == 0 || slash + 1 == trimmed.size())
        return AppError::invalid_input(fmt::format("OpenCode model must be \"<provider>/<model>\": {}", trimmed));
    (void)TRY(edit_opencode_config([&](Json& root) -> Result<void> {
        root["model"] = trimmed;
        return {};
    }));
    // The flag telling whether the file was written is dropped, so storing the value already
    // present is also a success.
    return {};
}

Result<std::vector<std::string>> list_opencode_live_provider_ids() {
    auto entries = TRY(list_opencode_live_provider_entries());
    std::vector<std::string> ids;
    ids.reserve(entries.size());
    for (const auto& entry : entries) ids.push_back(entry.id);
    return ids;
}

} // namespace quvix::clients::opencode
