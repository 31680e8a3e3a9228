#pragma once
// The user's pricing file `model-pricing.json` in the data directory: the user's own prices,
// the models the user deleted and the catalogue sync settings. The file is the lasting
// record; the price table is derived from it and the built-in prices. Callers hold
// `model_pricing_file_lock()` around every read-modify-write of the file.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "database/model_pricing_record.h"

namespace quvix::services::pricing {

inline constexpr std::size_t kMaxSyncErrorChars = 1000;

std::filesystem::path model_pricing_file_path();

// The one process-wide lock of the file, always taken before the database connection lock.
std::mutex& model_pricing_file_lock();

// Trimmed (Unicode white space), without empty texts, sorted byte-wise, without duplicates.
std::vector<std::string> normalize_key_list(std::vector<std::string> keys);
// Both key lists normalised; the error trimmed, absent when empty, cut to 1000 characters.
database::ModelsDevSyncConfig normalize_models_dev_sync_config(database::ModelsDevSyncConfig config);

// The normalised file: every entry validated (the first bad one fails the load), deleted ids
// dropped from the entries, one entry per id in ascending order. A missing file is created
// with the defaults first.
Result<database::ModelPricingFile> load_model_pricing_file();
// Pretty JSON and a line break, replaced atomically.
Result<void> save_model_pricing_file(const database::ModelPricingFile& file);

} // namespace quvix::services::pricing
