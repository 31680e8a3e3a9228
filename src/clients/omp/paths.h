#pragma once
// Where Oh My Pi keeps its configuration (its agent directory) and which models file in it
// is the one in use. The directory is the settings override, else it follows Oh My Pi's
// own environment: a profile (OMP_PROFILE, else PI_PROFILE), the configuration root
// (PI_CONFIG_DIR under the home, else `.omp`) and an explicit PI_CODING_AGENT_DIR.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::omp {

// Trimmed; empty or "default" is no profile. Other names must be 1–64 bytes of a–z, 0–9,
// '.', '_', '-', start with a letter or digit, not end in '.', and not be a Windows device
// name before their first '.'; otherwise "Invalid Oh My Pi profile: {}".
Result<std::optional<std::string>> normalize_omp_profile_name(std::string_view name);

// The selected profile: OMP_PROFILE when present (even empty), else PI_PROFILE.
Result<std::optional<std::string>> read_omp_profile();

// The agent directory from its inputs; every input but the home is optional.
Result<std::filesystem::path> build_omp_agent_dir(const std::filesystem::path& home,
                                                  const std::optional<std::string>& config_dir,
                                                  const std::optional<std::string>& selected_profile,
                                                  const std::optional<std::string>& inherited_profile,
                                                  const std::optional<std::filesystem::path>& explicit_agent_dir);

// The agent directory from the environment of the moment.
Result<std::filesystem::path> resolve_omp_agent_dir();
// The `ompConfigDir` setting when set, else resolve_omp_agent_dir().
Result<std::filesystem::path> get_omp_agent_dir();
// `models.yml` when it exists, else `models.yaml` when that exists, else `models.yml`.
Result<std::filesystem::path> get_omp_models_file_path();
inline Result<std::filesystem::path> get_omp_models_path() { return get_omp_models_file_path(); }

} // namespace quvix::clients::omp
