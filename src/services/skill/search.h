#pragma once
// The public skills directory: one search request through the shared HTTP client, its hits
// turned into entries the page can add as repositories or install from.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "records/skill.h"

namespace quvix::services::skill {

inline constexpr std::chrono::seconds kSkillsSearchTimeLimit{10};
// A page of search hits is a few KiB of JSON; the directory's answer is not read past this.
inline constexpr std::uint64_t kSkillsSearchReplyBytes = 8ull * 1024 * 1024;

// One hit as the page shows it; nothing when its source is not a valid owner/name pair.
std::optional<SkillsSearchItem> map_skills_sh_hit(const SkillsShApiSkill& hit);

// `totalCount` is the directory's own figure: dropped hits are not subtracted.
Result<SkillsSearchResult> search_skills_sh(std::string_view query, std::uint64_t limit, std::uint64_t offset);

} // namespace quvix::services::skill
