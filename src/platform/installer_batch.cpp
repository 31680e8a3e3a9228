#include "platform/installer_batch.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/text/unicode.h"
#include "platform/fs.h"
#include "platform/private_file.h"

namespace quvix::platform {

namespace {

std::atomic<const BatchRunner*> g_batch_runner_override{nullptr};

bool is_batch_label(std::string_view label) {
    if (label.empty() || label.size() > 64) return false;
    for (char c : label) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

} // namespace

std::atomic<const BatchRunner*>& detail::batch_runner_override_slot() { return g_batch_runner_override; }

std::expected<BatchFolder, std::string> BatchFolder::create(const std::filesystem::path& parent) {
    auto made = create_owner_only_dir(parent, "tandro_lifecycle_", 6);
    if (!made) return std::unexpected(made.error().text());
    return BatchFolder(std::move(*made));
}

BatchFolder::BatchFolder(BatchFolder&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }

BatchFolder::~BatchFolder() {
    if (m_path.empty()) return;
    // The folder is this run's own, made fresh: whatever the script left in it goes too, but
    // never what a link the script made there points to.
    // A scanner or a child's last handle may hold a file a moment longer.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (remove_owned_tree(m_path)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::expected<std::filesystem::path, std::string> BatchFolder::write_script(std::string_view label,
                                                                            std::string_view script) {
    if (!is_batch_label(label)) return std::unexpected("invalid batch label: " + std::string(label));
    auto file = m_path / core::text::path_from_text((std::string(label) + ".bat"));
    if (auto written = write_new_owner_only_file(file, script); !written)
        return std::unexpected(written.error().text());
    return file;
}

std::expected<ProcessOutput, BatchFailure> run_batch_script(std::string_view script, std::string_view label,
                                                            const BatchOptions& options) {
    if (const BatchRunner* runner = g_batch_runner_override.load()) return runner->run(script, label, options);
    return detail::host_run_batch_script(script, label, options);
}

} // namespace quvix::platform
