#include "services/quvix_deploy/candidate_file.h"

#include <fmt/format.h>

#include "clients/shared/quvix_endpoint_url.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"

namespace quvix::services::quvix_deploy {

Result<std::optional<CandidateFile>>
read_first_readable_candidate(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        auto bytes = config::read_file_if_exists_bounded(path);
        if (!bytes)
            return std::unexpected(AppError::message(
                fmt::format("读取 {} 失败: {}", core::text::path_to_text(path), system_text(bytes.error()))));
        if (!*bytes) continue;
        if (!core::text::is_valid_utf8(**bytes))
            return std::unexpected(AppError::message(
                fmt::format("读取 {} 失败: stream did not contain valid UTF-8", core::text::path_to_text(path))));
        return std::optional<CandidateFile>(CandidateFile{path, std::move(**bytes)});
    }
    return std::optional<CandidateFile>();
}

} // namespace quvix::services::quvix_deploy
