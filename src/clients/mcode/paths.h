#pragma once
// Where mcode keeps its data: MINIMAX_DATA_DIR, else MAVIS_DATA_DIR (each only when its
// value is valid text with something left after trimming), else `.minimax` under the home.
// There is no settings override for mcode.

#include <filesystem>

namespace quvix::clients::mcode {

std::filesystem::path get_mcode_data_dir();
std::filesystem::path get_mcode_config_yaml_path(); // `config.yaml`

} // namespace quvix::clients::mcode
