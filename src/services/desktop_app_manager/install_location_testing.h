#pragma once
// What tests put in place of the install folder's rename probe.

#include <string>

namespace quvix::services::desktop_app_manager::testing {

// The rename probe fails with this text (empty: runs for real).
void set_install_probe_failure(std::string text);

} // namespace quvix::services::desktop_app_manager::testing
