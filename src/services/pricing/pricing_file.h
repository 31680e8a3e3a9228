#pragma once
// The user's pricing file `model-pricing.json` in the data directory: the user's own prices,
// the models the user deleted and the catalogue sync settings. The file is the lasting
// record; the price table is derived from it and the built-in prices. Callers hold
// `model_pricing_file_lock()` around every read-modify-write of the file.

#include <atomic>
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

// The file lock as the pricing service holds it. A holder that leaves by an exception may have
// left the file half changed: the lock is then poisoned, and every later taker fails with
// "模型定价文件锁失败: poisoned lock: another task failed inside" instead of building on it.
class PricingFileLock {
  public:
    PricingFileLock(PricingFileLock&&) noexcept = default;
    PricingFileLock& operator=(PricingFileLock&&) = delete;
    ~PricingFileLock();

  private:
    friend Result<PricingFileLock> take_model_pricing_file_lock();
    PricingFileLock(std::unique_lock<std::mutex> lock, int exceptions_at_entry)
        : m_lock(std::move(lock)), m_exceptions_at_entry(exceptions_at_entry) {}
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions_at_entry;
};
Result<PricingFileLock> take_model_pricing_file_lock();
namespace detail {
// Set when a writer failed while holding the lock: the file is refused until a restart.
extern std::atomic<bool> pricing_file_lock_poisoned;
} // namespace detail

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
