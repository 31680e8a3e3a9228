#pragma once
// What tests put in place of the Antigravity CLI's answers.

#include <optional>
#include <string>

namespace quvix::clients::agy::signin {

// The CLI version used in the User-Agent, without probing the CLI; none: probe again.
void set_agy_cli_version_for_testing(std::optional<std::string> version);

} // namespace quvix::clients::agy::signin
