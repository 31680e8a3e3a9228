#pragma once
// Clean-up of the "site acceleration" an older release installed on Windows (a hosts-file
// block, two scheduled tasks, a folder under Program Files). The current system never
// installs it; it only reports and removes what was left behind.

#include <span>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::services {

// Runs the clean-up script with "Status" or "Disable"; gives the status object.
Result<Json> run_accelerator_cleanup_script(std::string_view action);

enum class AccelerationFlagOutcome : std::uint8_t { Continue, Handled, Failed };

// The command-line check made before anything else starts: "--quvix-acceleration-status"
// prints the status; "--quvix-acceleration-uninstall" removes leftovers that belong to this
// copy. Without either flag, start-up continues.
AccelerationFlagOutcome run_acceleration_cli_flag(std::span<const std::string> args);

} // namespace quvix::services
