/*
 * Reads the agents lock file into a map from skill name to GitHub origin, then answers from that
 * map where a given skill folder came from. read_agents_lock_skills does the file access and
 * parsing, and lookup_agents_lock_skill works only on the map it is handed, so one read can serve
 * many lookups. A branch is settled while the map is built, with blank values treated as absent.
 * The two functions at the end only work out folders.
 */
#include "services/skill/agents_lock.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/paths.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "records/skill.h"
#include "services/skill/discovery.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// 16 << 20 is 16,777,216 bytes (16 MiB), passed as the size cap when the lock file is read.
constexpr std::uint64_t kLockFileMaxBytes = 16ull << 20;

fs::path agents_dir() { return config::resolve_home_dir() / ".agents"; }

// The result is an owned copy because callers pass views into strings that die when they return.
std::optional<std::string> blank_to_none(std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return blank_to_none(*text);
}

std::optional<std::string> branch_from_source_url(const std::optional<std::string>& url) {
    const auto trimmed = non_blank_trimmed(url);
    if (!trimmed) return std::nullopt;
    const std::string_view text = *trimmed;
    // "/tree/" is tried first and settles the result: "o/r/tree/dev/skills" gives "dev", cut at
    // the next slash. A blank name here returns nothing without trying "#" or "?".
    if (const auto at = text.find("/tree/"); at != std::string_view::npos) {
        const std::string_view rest = text.substr(at + 6);
        return blank_to_none(rest.substr(0, rest.find('/')));
    }
    if (const auto at = text.find('#'); at != std::string_view::npos) {
        const std::string_view rest = text.substr(at + 1);
        return blank_to_none(rest.substr(0, rest.find('&')));
    }
    if (const auto at = text.find('?'); at != std::string_view::npos) {
        std::string_view rest = text.substr(at + 1);
        // A blank value does not end the search: "?tab=x&ref=&branch=dev" passes over `tab` and
        // the empty `ref`, then returns "dev".
        while (true) {
            const auto amp = rest.find('&');
            const std::string_view piece = rest.substr(0, amp);
            if (const auto eq = piece.find('='); eq != std::string_view::npos) {
                const std::string_view key = piece.substr(0, eq);
                if (key == "ref" || key == "branch") {
                    if (auto value = blank_to_none(piece.substr(eq + 1))) return value;
                }
            }
            if (amp == std::string_view::npos) break;
            rest = rest.substr(amp + 1);
        }
    }
    return std::nullopt;
}

std::map<std::string, LockedRepoSkill> read_agents_lock_skills() {
    const fs::path path = agents_dir() / ".skill-lock.json";
    const std::string shown = path_display(path.native());
    auto text = platform::read_regular_file(path, kLockFileMaxBytes);
    if (!text) {
        // Having no lock file is an ordinary state, so it is logged at debug level; other read
        // failures are warnings.
        if (text.error().kind == platform::FileReadError::Kind::missing) {
            skill_log()->debug("未找到 agents lock 文件: {}", shown);
        } else {
            skill_log()->warn("读取 agents lock 文件失败 ({}): {}", shown, text.error().io.text());
        }
        return {};
    }
    auto lock = core::codec::read_text_as<AgentsLockFile>(*text);
    if (!lock) {
        skill_log()->warn("解析 agents lock 文件失败 ({}): {}", shown, lock.error().text());
        return {};
    }
    std::map<std::string, LockedRepoSkill> out;
    for (const auto& [name, entry] : lock->skills) {
        // An entry without a source type is skipped as well, since an empty optional never equals
        // "github".
        if (!entry.source || entry.source_type != std::optional<std::string>("github")) continue;
        // Splits at the first slash: "a/b" gives owner "a" and repo "b", and further slashes would
        // stay in the repo part.
        const auto slash = entry.source->find('/');
        if (slash == std::string::npos) continue;
        LockedRepoSkill kept;
        kept.owner = entry.source->substr(0, slash);
        kept.repo = entry.source->substr(slash + 1);
        kept.skill_path = entry.skill_path;
        // First non-blank value wins: the source branch, then the plain branch, then the one named
        // in the source URL.
        kept.branch = non_blank_trimmed(entry.source_branch);
        if (!kept.branch) kept.branch = non_blank_trimmed(entry.branch);
        if (!kept.branch) kept.branch = branch_from_source_url(entry.source_url);
        out.emplace(name, std::move(kept));
    }
    skill_log()->info("agents lock 文件解析完成，共识别 {} 个 github skill", out.size());
    return out;
}

LockSkillOrigin lookup_agents_lock_skill(const std::map<std::string, LockedRepoSkill>& lock,
                                         std::string_view folder_name) {
    const auto it = lock.find(std::string(folder_name));
    // A folder the lock does not know, say "notes", becomes "local:notes" with no repository
    // fields.
    if (it == lock.end()) return LockSkillOrigin{fmt::format("local:{}", folder_name), {}, {}, {}, {}};
    const LockedRepoSkill& entry = it->second;
    LockSkillOrigin origin;
    origin.id = fmt::format("{}/{}:{}", entry.owner, entry.repo, folder_name);
    origin.repo_owner = entry.owner;
    origin.repo_name = entry.repo;
    origin.repo_branch = entry.branch;
    // "HEAD" stands in for an unknown branch only in this link; repo_branch stays empty. Without a
    // stored path, folder "pdf" links to "pdf/SKILL.md".
    origin.readme_url = build_readme_url(entry.owner, entry.repo, entry.branch.value_or("HEAD"),
                                         entry.skill_path.value_or(fmt::format("{}/SKILL.md", folder_name)));
    return origin;
}

fs::path app_skills_store_dir() { return config::resolve_app_config_dir() / "skills"; }

std::optional<fs::path> agents_skills_dir_if_exists() {
    const fs::path dir = agents_dir() / "skills";
    std::error_code ec;
    if (platform::entry_status(dir, ec).type() == fs::file_type::not_found || ec) return std::nullopt;
    return dir;
}

} // namespace quvix::services::skill
