#include "services/pricing/pricing_file.h"

#include <atomic>
#include <exception>

#include <algorithm>
#include <map>
#include <system_error>

#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "services/pricing/price_validation.h"

namespace quvix::services::pricing {

namespace {

// The first `count` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return std::string(text.substr(0, pos));
}

} // namespace

std::filesystem::path model_pricing_file_path() { return config::resolve_app_config_dir() / "model-pricing.json"; }

std::mutex& model_pricing_file_lock() {
    static std::mutex lock;
    return lock;
}

PricingFileLock::~PricingFileLock() {
    if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions_at_entry)
        detail::pricing_file_lock_poisoned = true;
}

Result<PricingFileLock> take_model_pricing_file_lock() {
    std::unique_lock lock(model_pricing_file_lock());
    if (detail::pricing_file_lock_poisoned.load())
        return AppError::config("模型定价文件锁失败: poisoned lock: another task failed inside");
    return PricingFileLock(std::move(lock), std::uncaught_exceptions());
}

namespace detail {
std::atomic<bool> pricing_file_lock_poisoned{false};
} // namespace detail

std::vector<std::string> normalize_key_list(std::vector<std::string> keys) {
    std::vector<std::string> out;
    out.reserve(keys.size());
    for (auto& key : keys) {
        std::string_view trimmed = core::text::trim_white_space(key);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

database::ModelsDevSyncConfig normalize_models_dev_sync_config(database::ModelsDevSyncConfig config) {
    config.selectedModelKeys = normalize_key_list(std::move(config.selectedModelKeys));
    config.excludedCommonModelKeys = normalize_key_list(std::move(config.excludedCommonModelKeys));
    if (config.lastSyncError) {
        std::string_view trimmed = core::text::trim_white_space(*config.lastSyncError);
        if (trimmed.empty())
            config.lastSyncError.reset();
        else
            config.lastSyncError = first_chars(trimmed, kMaxSyncErrorChars);
    }
    return config;
}

Result<database::ModelPricingFile> load_model_pricing_file() {
    const auto path = model_pricing_file_path();
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec);
    // Only a file known to be absent is replaced by the defaults: one that cannot be looked at
    // (a link loop, a read failure) may still hold the user's prices.
    if (ec) return app_error_io(core::text::path_to_text(path), IoError::from_error_code(ec));
    if (!present) {
        database::ModelPricingFile defaults;
        TRY_VOID(save_model_pricing_file(defaults));
        return defaults;
    }
    const std::string text = TRY(config::read_utf8_file(path));
    database::ModelPricingFile file = TRY(database::parse_model_pricing_file(text, path));
    file.deletedModelIds = normalize_key_list(std::move(file.deletedModelIds));
    std::map<std::string, database::ModelPricingInfo> models;
    for (const auto& entry : file.models) {
        auto valid = TRY(validate_model_pricing(entry));
        if (std::binary_search(file.deletedModelIds.begin(), file.deletedModelIds.end(), valid.modelId)) continue;
        std::string id = valid.modelId;
        models.insert_or_assign(std::move(id), std::move(valid));
    }
    file.version = database::kModelPricingFileVersion;
    file.modelsDevSync = normalize_models_dev_sync_config(std::move(file.modelsDevSync));
    file.models.clear();
    for (auto& [id, entry] : models) file.models.push_back(std::move(entry));
    return file;
}

Result<void> save_model_pricing_file(const database::ModelPricingFile& file) {
    const std::string text = TRY(database::model_pricing_file_text(file));
    return config::write_file_with_parent_dirs(model_pricing_file_path(), text);
}

} // namespace quvix::services::pricing
