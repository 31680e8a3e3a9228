#pragma once
// A client keeps one setting in whichever of several files it finds first (a newer name beside
// an older one): the deployment reads the one the client itself would take.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quvix::services::quvix_deploy {

struct CandidateFile {
    std::filesystem::path path;
    std::string content;
};

// The first of `candidates`, in their order, that reads as text, with its content. A candidate
// that is not there is passed over; any other failure (a folder, no permission, bytes that are
// not UTF-8) ends the search with "读取 {path} 失败: {error}", since the client would not look
// past that file either. None when no candidate exists.
Result<std::optional<CandidateFile>>
read_first_readable_candidate(const std::vector<std::filesystem::path>& candidates);

} // namespace quvix::services::quvix_deploy
