/*
 * Loads, checks and rewrites OpenCode's JSONC configuration as one document. A load keeps the
 * parsed document together with the exact bytes it came from, and a save reads the disk again and
 * refuses when the bytes differ. edit_opencode_config chains load, mutation, root edit and save
 * under one process-wide lock, while the plain read functions take no lock.
 */
#include "clients/opencode/config_document.h"

#include <iterator>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "clients/opencode/paths.h"
#include "clients/shared/guarded_rewrite.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/unicode.h"

namespace quvix::clients::opencode {

namespace fs = std::filesystem;

const std::string_view kOpenCodeDefaultDocument = "{\n  \"$schema\": \"https://opencode.ai/config.json\"\n}\n";

namespace {

// The file's bytes, or none when it does not exist.
Result<std::optional<std::string>> oc_doc_read_bytes(const fs::path& path) {
    return config::read_file_if_exists_bounded(path);
}

// Held for a whole read-modify-write so two writers in the process never interleave. A
// writer that throws leaves it poisoned: later writers refuse rather than build on a state
// nobody finished.
struct OcDocLock {
    std::mutex mutex;
    bool poisoned = false;
};

OcDocLock& oc_doc_lock() {
    static OcDocLock lock;
    return lock;
}

} // namespace

Result<OpenCodeConfigDocument> load_opencode_document(const fs::path& path) {
    auto bytes = TRY(oc_doc_read_bytes(path));
    // A view of either the default text or of bytes, so bytes must stay in place until parsing is
    // done; it is moved only in the final return.
    std::string_view text = kOpenCodeDefaultDocument;
    if (bytes) {
        if (auto bad = core::text::first_invalid_utf8(*bytes))
            return AppError::config(
                fmt::format("Invalid UTF-8 in OpenCode config {}: invalid utf-8 sequence at byte {}",
                            config::path_to_text(path), *bad));
        text = *bytes;
    }
    auto parsed = format::jsonc::parse_jsonc_document(text);
    if (!parsed)
        return AppError::config(
            fmt::format("Invalid OpenCode config {}: {}", config::path_to_text(path), parsed.error().display()));
    // Mutations and readers look members up by name on the root, so an array or a scalar is
    // refused here.
    if (!parsed->current.is_object())
        return AppError::config(
            fmt::format("Invalid OpenCode config {}: 配置错误: root must be an object", config::path_to_text(path)));
    return OpenCodeConfigDocument{path, std::move(*parsed), std::move(bytes)};
}

Result<void> save_opencode_document(OpenCodeConfigDocument document) {
    std::string rendered = TRY(format::jsonc::serialize_jsonc_checked(document.document));
    auto on_disk = TRY(oc_doc_read_bytes(document.path));
    // Compares two optionals: a file that was absent at load and exists now, or the reverse,
    // counts as changed just like differing bytes.
    if (on_disk != document.loaded_bytes)
        return AppError::config(fmt::format("OpenCode config changed on disk. Please reload and try again: {}",
                                            config::path_to_text(document.path)));
    // A file absent at load has no loaded_bytes, so it is written even if the rendered text equals
    // the default.
    if (document.loaded_bytes && *document.loaded_bytes == rendered) return {};
    return config::write_file_with_parent_dirs(document.path, rendered);
}

Result<Json> read_opencode_config_value(const fs::path& path) {
    auto document = TRY(load_opencode_document(path));
    return std::move(document.document.current);
}

Result<Json> read_opencode_config_value() {
    auto path = TRY(opencode::get_opencode_config_path());
    return read_opencode_config_value(path);
}

Result<bool> edit_opencode_config(const OpenCodeMutation& mutation) {
    auto& lock = oc_doc_lock();
    // The mutex is not recursive, so a mutation must not call edit_opencode_config itself. The
    // poisoned flag is read and set only while this guard is held.
    std::unique_lock guard(lock.mutex);
    if (lock.poisoned) return AppError::lock("poisoned lock: another task failed inside");
    auto run = [&]() -> Result<bool> {
        auto path = TRY(opencode::get_opencode_config_path());
        auto document = TRY(load_opencode_document(path));
        // The mutation works on a copy, so the document still holds the old root when the edit
        // below receives the new one. An error returned by the mutation leaves before the save and
        // the disk stays untouched.
        Json root = document.document.current;
        TRY_VOID(mutation(root));
        const bool changed = TRY(format::jsonc::edit_jsonc_document_root(document.document, root));
        // Leaving here also means that a mutation without effect does not create a missing file.
        if (!changed) return false;
        TRY_VOID(save_opencode_document(std::move(document)));
        return true;
    };
    return shared::run_guarded_rewrite(run, [&] { lock.poisoned = true; });
}

} // namespace quvix::clients::opencode
