#include "clients/dsh/dsh_write_plan.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <numeric>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/dsh_profiles.h"
#include "clients/dsh/dsh_providers.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"

namespace quvix::clients::dsh {

namespace fs = std::filesystem;

namespace {

Result<void> dsh_plan_write(const fs::path& path, std::string_view text) {
    if (auto writer = detail::dsh_plan_file_writer.get(); writer && *writer) return (*writer)(path, text);
    // The credential document holds API keys: readable by its owner alone.
    const auto access =
        path.filename() == ".credentials.yaml" ? config::FileAccess::owner_only : config::FileAccess::keep;
    return config::write_file_atomic(path, text, access);
}

// The file's bytes when its metadata can be read; none when it does not exist.
Result<std::optional<std::string>> dsh_plan_previous(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(config::read_file_bounded(path)));
}

// A plan that failed on profile YAML names the first target whose text does not parse.
AppError dsh_plan_profile_yaml_error(AppError error, const std::vector<fs::path>& targets,
                                     const std::vector<std::string>& current) {
    if (error.kind() != AppError::Kind::Config || !error.text().starts_with(kDshInvalidProfileYaml)) return error;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].filename() != core::text::path_from_text(kDshPatchFileName)) continue;
        auto parsed = parse_dsh_profile_entries(current[i]);
        if (!parsed && parsed.error().kind() == AppError::Kind::Config &&
            parsed.error().text().starts_with(kDshInvalidProfileYaml))
            return attach_dsh_patch_path_to_error(parsed.error(), targets[i]);
    }
    return error;
}

AppError dsh_plan_restore(const AppError& cause, const std::vector<fs::path>& targets,
                          const std::vector<std::optional<std::string>>& previous,
                          const std::vector<std::size_t>& written) {
    std::vector<std::string> failures;
    for (auto it = written.rbegin(); it != written.rend(); ++it)
        if (auto restored = restore_dsh_file(targets[*it], previous[*it]); !restored)
            failures.push_back(restored.error().display());
    if (failures.empty()) return cause;
    return AppError::message(fmt::format("{}; restoring DeepSeek Harness configuration failed: {}", cause.display(),
                                         fmt::join(failures, "; ")));
}

} // namespace

namespace detail {
core::OverrideCell<DshFileWriter> dsh_plan_file_writer;
} // namespace detail

Result<void> run_dsh_write_plan(const std::vector<fs::path>& targets, const DshPlanFunction& plan,
                                const DshCommitStep& commit) {
    if (targets.empty()) return commit ? commit() : ok();

    std::vector<std::size_t> lock_order(targets.size());
    std::iota(lock_order.begin(), lock_order.end(), std::size_t{0});
    std::stable_sort(lock_order.begin(), lock_order.end(),
                     [&](std::size_t a, std::size_t b) { return targets[a].compare(targets[b]) < 0; });
    std::vector<DshFileLock> locks;
    locks.reserve(targets.size());
    for (std::size_t index : lock_order) locks.push_back(TRY(acquire_dsh_file_lock(targets[index])));

    std::vector<std::optional<std::string>> previous;
    std::vector<std::string> current;
    for (const auto& target : targets) {
        previous.push_back(TRY(dsh_plan_previous(target)));
        current.push_back(TRY(read_dsh_text_file(target)));
    }

    auto planned = plan(targets, current);
    if (!planned) return dsh_plan_profile_yaml_error(planned.error(), targets, current);
    if (planned->size() != targets.size())
        return AppError::message(
            fmt::format("DeepSeek Harness write plan returned {} file(s) for {} file(s); nothing was written",
                        planned->size(), targets.size()));

    std::vector<std::size_t> written;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if ((*planned)[i] == current[i]) continue;
        if (auto result = dsh_plan_write(targets[i], (*planned)[i]); !result)
            return dsh_plan_restore(result.error(), targets, previous, written);
        written.push_back(i);
    }
    if (commit)
        if (auto committed = commit(); !committed)
            return dsh_plan_restore(committed.error(), targets, previous, written);
    return ok();
}

Result<void> run_dsh_provider_write_plan(std::string_view id, const std::optional<Json>& settings, bool must_be_new,
                                         const DshCommitStep& commit) {
    if (settings) TRY_VOID(check_dsh_providers_not_shadowed(get_dsh_home_patch_path()));
    std::vector<fs::path> profiles = list_dsh_profile_patch_paths();
    std::vector<fs::path> targets;
    if (settings) {
        targets.push_back(get_dsh_credentials_path());
        targets.insert(targets.end(), profiles.begin(), profiles.end());
    } else {
        std::erase_if(profiles, [](const fs::path& path) {
            std::error_code ec;
            (void)fs::status(path, ec);
            return static_cast<bool>(ec);
        });
        targets = profiles;
    }
    const std::size_t active = find_active_dsh_profile_index(profiles);
    const std::string provider_id(id);

    DshPlanFunction plan = [&](const std::vector<fs::path>& paths,
                               const std::vector<std::string>& texts) -> Result<std::vector<std::string>> {
        if (!settings) {
            TRY_VOID(check_dsh_provider_not_diverged(paths, active, texts, provider_id));
            std::vector<std::string> out;
            for (const auto& text : texts) out.push_back(TRY(apply_dsh_provider_entry(text, provider_id, {}, false)));
            return out;
        }
        const std::vector<std::string> patch_texts(texts.begin() + 1, texts.end());
        if (must_be_new)
            TRY_VOID(check_dsh_provider_key_free(profiles, patch_texts, provider_id));
        else
            TRY_VOID(check_dsh_provider_not_diverged(profiles, active, patch_texts, provider_id));
        auto built = TRY(build_dsh_provider_entry(provider_id, *settings, texts.front()));
        std::vector<std::string> out{built.credentials_text};
        for (std::size_t i = 0; i < patch_texts.size(); ++i) {
            std::string text = TRY(apply_dsh_provider_entry(patch_texts[i], provider_id, built.entry, must_be_new));
            out.push_back(
                TRY(ensure_dsh_headless_credentials_plugin(paths[i + 1], text, built.entry, built.credentials_text)));
        }
        return out;
    };
    return run_dsh_write_plan(targets, plan, commit);
}

Result<void> write_dsh_provider_to_live(std::string_view id, const std::optional<Json>& settings) {
    return run_dsh_provider_write_plan(id, settings, false, {});
}

} // namespace quvix::clients::dsh
