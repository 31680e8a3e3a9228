// This process's PATH refreshed after an install, and the configuring-path step of a Windows
// run. Apart from the Path rules (windows_path.cpp) because it reads the system path through
// Windows PowerShell: the Windows layer's own tests build those rules without the run's readers.

#include "services/tools/windows_path.h"

#include "platform/environment_change.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "services/tools/tool_verify.h"

namespace quvix::services::tools {

namespace fs = std::filesystem;

std::expected<std::string, std::string> merge_windows_path_into_process() {
    // Read as a new terminal reads it (machine, then user, references expanded), so that what
    // this process starts next sees the same folders as a terminal the user opens.
    auto stored = read_system_path();
    if (!stored) return stored;
    auto merged = merged_process_path(*stored, platform::env_var_strict("PATH").value_or(""));
    if (!merged) return merged;
    platform::set_env_var("PATH", *merged);
    return merged;
}

std::expected<void, std::string> ensure_user_path_entries(const std::vector<const clients::ToolFacts*>& tools,
                                                          const std::optional<fs::path>& node_dir,
                                                          std::string_view path_value) {
    auto& registry = platform::system_registry();
    if (const auto required = required_path_dirs(tools, node_dir, path_value); !required.empty())
        if (auto written = write_user_path_entries(required, registry, platform::broadcast_environment_change);
            !written)
            return written;
    auto merged = merge_windows_path_into_process();
    if (!merged) return std::unexpected(merged.error());
    return {};
}

} // namespace quvix::services::tools
