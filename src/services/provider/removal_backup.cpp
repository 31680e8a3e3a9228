#include "services/provider/removal_backup.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "live/live_engine.h"
#include "platform/fs.h"
#include "services/provider/reset.h"

namespace quvix::services::provider {

namespace fs = std::filesystem;

namespace {

struct RemovalCopy {
    fs::path file;
    fs::path backup;
    format::Bytes bytes;
};

} // namespace

Result<void> remove_with_backups(const clients::ClientModule& client, const std::function<Result<void>()>& remove) {
    std::vector<RemovalCopy> copies;
    const auto& live_facet = clients::provider_live_of(client.app());
    auto drop_unchanged = [&] {
        for (const auto& copy : copies) {
            auto now = live::read_file_if_exists(config::path_to_text(copy.file));
            if (now && *now == std::optional<format::Bytes>(copy.bytes)) {
                (void)platform::remove_file(copy.backup);
                continue;
            }
            core::log::live_logger("quvix_lib::services::provider")
                ->info("已备份 {} -> {}", config::path_to_text(copy.file), config::path_to_text(copy.backup));
        }
    };
    for (const fs::path& file : live_facet.removal_backup_files()) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::status(file, ec))) continue;
        auto read = live::read_file_if_exists(config::path_to_text(file));
        if (!read) {
            drop_unchanged();
            return format::live_error_to_app_error(read.error());
        }
        if (!*read) continue;
        const fs::path backup = make_config_backup_path(file);
        if (auto copied = config::write_file_atomic(backup, std::string_view((*read)->data(), (*read)->size()),
                                                    config::FileAccess::owner_only);
            !copied) {
            drop_unchanged();
            return AppError::message(fmt::format("备份配置失败（{} -> {}）：{}", config::path_to_text(file),
                                                 config::path_to_text(backup), copied.error().display()));
        }
        copies.push_back({file, backup, std::move(**read)});
    }
    auto removed = remove();
    drop_unchanged();
    return removed;
}

} // namespace quvix::services::provider
