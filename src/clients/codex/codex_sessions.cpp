#include "clients/codex/codex_sessions.h"

#include "clients/codex/codex_config.h"
#include "config/paths.h"
#include "format/live_document.h"
#include "config/disk_usage.h"

namespace quvix::services {

namespace {
constexpr const char* kCompressionFeature = "local_thread_store_compression";
}

Result<bool> read_codex_session_compression() {
    auto text = TRY(codex_config::read_codex_config_toml_text());
    return codex_config::is_codex_feature_enabled(text, kCompressionFeature);
}

Result<bool> apply_codex_session_compression(const live::LiveCommitServices& services,
                                             const std::filesystem::path& engine_dir, bool enabled) {
    const bool current = TRY(read_codex_session_compression());
    if (current == enabled) return current;

    auto operation = TRY(live::begin_live_operation(services, engine_dir, "codex"));
    const std::string path = config::path_to_text(codex_config::get_codex_config_toml_path());

    // Only the one key changes; the rest of the document keeps its text, comments included.
    live::TomlPatch patch;
    const live::KeyPath keys{"features", kCompressionFeature};
    if (enabled)
        patch.set.emplace_back(keys, live::toml::Item(live::toml::Value::boolean(true)));
    else
        patch.remove.push_back(keys);

    std::vector<live::LiveFileSpec> files{{path, false, live::toml_patch_transform(std::move(patch))}};
    TRY(live::run_live_operation(operation.dir(), operation.key(), "apply", files,
                                 live::new_live_apply_context(std::nullopt),
                                 live::standard_commit(services, engine_dir, "codex")));
    return read_codex_session_compression();
}

std::uint64_t codex_sessions_disk_usage() {
    config::DiskUsage total;
    for (const auto& root : codex_config::codex_session_roots()) config::accumulate_disk_usage(root, total);
    return total.bytes;
}

} // namespace quvix::services
