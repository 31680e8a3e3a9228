#pragma once
// OpenCode's configuration file (JSONC) as an editable document. Every writer goes through
// `edit_opencode_config`: one locked read-modify-write that keeps comments, layout and the
// members it does not change, and refuses to overwrite a file someone else changed meanwhile.
// The file is read afresh for every operation; nothing is cached.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "format/jsonc_document.h"

namespace quvix::clients::opencode {

// The text used when the file does not exist yet (its only member is `$schema`).
extern const std::string_view kOpenCodeDefaultDocument;

struct OpenCodeConfigDocument {
    std::filesystem::path path;
    format::jsonc::JsoncDocument document;
    std::optional<std::string> loaded_bytes; // none when the default text was used
};

Result<OpenCodeConfigDocument> load_opencode_document(const std::filesystem::path& path);
// Writes nothing when the text is unchanged; refuses when the file on disk is no longer the
// one loaded ("OpenCode config changed on disk. Please reload and try again: ").
Result<void> save_opencode_document(OpenCodeConfigDocument document);

// The root of the file at `path` (the default document when it does not exist). No lock.
Result<Json> read_opencode_config_value(const std::filesystem::path& path);
// The same for the file `get_opencode_config_path` chooses.
Result<Json> read_opencode_config_value();

using OpenCodeMutation = std::function<Result<void>(Json& root)>;
// True when the file was written, false when the mutation changed nothing. A mutation that
// throws breaks the lock for the rest of the process and its exception comes back as the error.
Result<bool> edit_opencode_config(const OpenCodeMutation& mutation);

} // namespace quvix::clients::opencode
