#pragma once
// A client's strict JSON file edited in place: the text is kept as read, and a write spells
// anew only the members whose values changed, so the user's layout, the order of members and
// every entry the application did not touch stay byte for byte.

#include <filesystem>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "format/jsonc_document.h"

namespace quvix::clients::shared {

struct JsonClientFile {
    std::filesystem::path path;
    // The text as read; none when the file does not exist.
    std::optional<std::string> text;
    // The parsed root; an empty object when the file does not exist.
    Json value;
};

// Reads and parses the file. Missing: an empty object. Unreadable: the I/O error with the
// path; not JSON (with the comments its client takes out, when `comments` allows them): the
// JSON-parse error with the path.
Result<JsonClientFile> read_json_client_file(const std::filesystem::path& path,
                                             format::jsonc::JsonComments comments = format::jsonc::JsonComments::None);

// Writes `value` over what `before` held: members equal to what was there keep their bytes.
// A file that did not exist is written in the two-space pretty form. Parent directories are
// created; the replace is atomic.
Result<void> write_json_client_file(const JsonClientFile& before, const Json& value);

} // namespace quvix::clients::shared
