#include "clients/mcode/paths.h"

#include "config/paths.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"

namespace quvix::clients::mcode {

std::filesystem::path get_mcode_data_dir() {
    for (const char* name : {"MINIMAX_DATA_DIR", "MAVIS_DATA_DIR"}) {
        auto value = platform::env_var_strict(name);
        if (!value) continue;
        auto trimmed = core::text::trim_white_space(*value);
        // Taken as given: a relative value stays relative, as mcode itself reads it.
        if (!trimmed.empty()) return core::text::path_from_text(trimmed);
    }
    return config::resolve_home_dir() / ".minimax";
}

std::filesystem::path get_mcode_config_yaml_path() { return get_mcode_data_dir() / "config.yaml"; }

} // namespace quvix::clients::mcode
