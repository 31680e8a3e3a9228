#include "clients/codex/codex_sessions.h"

#include "clients/codex/codex_config.h"
#include "config/disk_usage.h"
#include "config/paths.h"
#include "format/live_document.h"

namespace quvix::clients::codex {

namespace {
constexpr const char* kCompressionFeature = "local_thread_store_compression";
}

Result<bool> read_codex_session_compression() {
    auto text = TRY(clients::codex::read_codex_config_toml_text());
    return clients::codex::is_codex_feature_enabled(text, kCompressionFeature);
}

Result<bool> apply_codex_session_compression(const live::LiveCommitServices& services,
                                             const std::filesystem::path& engine_dir, bool enabled) {
    const bool current = TRY(read_codex_session_compression());
    if (current == enabled) return current;

    auto operation = TRY(live::begin_live_operation(services, engine_dir, "codex"));
    const std::string path = config::path_to_text(clients::codex::get_codex_config_toml_path());

    // Only the one key changes; the rest of the document keeps its text, comments included.
    format::TomlPatch patch;
    const format::KeyPath keys{"features", kCompressionFeature};
    if (enabled)
        patch.set.emplace_back(keys, format::toml::Item(format::toml::Value::boolean(true)));
    else
        patch.remove.push_back(keys);

    std::vector<live::LiveFileSpec> files{{path, false, format::toml_patch_transform(std::move(patch))}};
    TRY(live::run_live_operation(operation.dir(), operation.key(), "apply", files,
                                 live::new_live_apply_context(std::nullopt),
                                 live::standard_commit(services, engine_dir, "codex")));
    return read_codex_session_compression();
}

std::uint64_t codex_sessions_disk_usage() {
    config::DiskUsage total;
    for (const auto& root : clients::codex::codex_session_roots()) config::accumulate_disk_usage(root, total);
    return total.bytes;
}

} // namespace quvix::clients::codex
