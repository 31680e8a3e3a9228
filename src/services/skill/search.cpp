/*
 * Sends one query to the skills directory and turns the JSON reply into entries for the page.
 * Transport errors, HTTP error statuses and unreadable JSON each become a plain message error,
 * while a hit that cannot be mapped is just left out.
 */
#include "services/skill/search.h"

#include <fmt/format.h>

#include "core/codec/json.h"
#include "network/endpoints.h"
#include "network/form_query.h"
#include "network/http_client.h"
#include "network/shared_client.h"
#include "services/skill/repo.h"

namespace quvix::services::skill {

std::optional<SkillsSearchItem> map_skills_sh_hit(const SkillsShApiSkill& hit) {
    const auto slash = hit.source.find('/');
    // Exactly one slash is required: "abc" and "a/b/c" both give nothing. An empty half, as in
    // "/b", passes here and is refused by the reference check below.
    if (slash == std::string::npos || hit.source.find('/', slash + 1) != std::string::npos) return std::nullopt;
    const std::string owner = hit.source.substr(0, slash);
    const std::string repo = hit.source.substr(slash + 1);
    if (!validate_skill_repo_ref(owner, repo, "main")) return std::nullopt;
    SkillsSearchItem item;
    item.key = hit.id;
    item.name = hit.name;
    item.directory = hit.skill_id;
    item.repo_owner = owner;
    item.repo_name = repo;
    item.repo_branch = "main";
    item.installs = hit.installs;
    item.readme_url = fmt::format("{}/{}/{}", network::vendor_endpoints().github_web_origin, owner, repo);
    return item;
}

Result<SkillsSearchResult> search_skills_sh(std::string_view query, std::uint64_t limit, std::uint64_t offset) {
    network::HttpRequest request;
    // The query is percent-encoded so that an "&" or "#" typed by the user stays part of the
    // search text instead of starting a new parameter or cutting the URL short.
    request.url = fmt::format("{}?q={}&limit={}&offset={}", network::vendor_endpoints().skills_directory_search,
                              network::percent_encode_component(query), limit, offset);
    request.timeout = kSkillsSearchTimeLimit;
    request.max_body_bytes = kSkillsSearchReplyBytes;
    auto response = network::get_shared_http_client().send(request);
    if (!response) return AppError::message(response.error().message);
    // Statuses outside 400 to 599 go on to the JSON parser, which decides whether the body is
    // usable.
    if (response->status >= 400 && response->status <= 599)
        return AppError::message(fmt::format("HTTP status {} error ({})", response->status < 500 ? "client" : "server",
                                             network::format_status(response->status)));
    auto parsed = core::codec::read_text_as<SkillsShApiResponse>(response->body);
    if (!parsed) return AppError::message(parsed.error().text());
    SkillsSearchResult result;
    // The list can be shorter than `limit`: 20 hits with 3 dropped leave 17 entries.
    for (const SkillsShApiSkill& hit : parsed->skills)
        if (auto item = map_skills_sh_hit(hit)) result.skills.push_back(std::move(*item));
    result.total_count = parsed->count;
    result.query = parsed->query;
    return result;
}

} // namespace quvix::services::skill
