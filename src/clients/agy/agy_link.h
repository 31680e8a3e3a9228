#pragma once
// A provider link for Antigravity: Gemini's environment, the model under config.model.name.

#include "clients/link_import.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::agy {

Result<void> merge_antigravity_config(LinkProviderFields& fields, const Json& config);
Result<Json> agy_link_settings(const LinkSettingsInput& input);

} // namespace quvix::clients::agy
