/*
 * Moves client JSON between disk and memory: reading probes the path, then checks UTF-8, then
 * parses; writing renders the whole value before the atomic replace.
 */
#include "config/json_value_file.h"

#include <system_error>

#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"

namespace quvix::config {

namespace fs = std::filesystem;

Result<Json> read_json_file_value(const fs::path& path) {
    if (!metadata_readable(path)) return Json::object();
    auto text = TRY(read_utf8_file(path));
    auto value = parse_json(text);
    if (!value) return app_error_json(path_to_text(path), std::move(value).error());
    return std::move(*value);
}

Result<std::string> to_pretty_json_unsorted(const Json& value) {
    try {
        // Strict handling makes dump throw on a string that is not valid UTF-8; the catch turns
        // that into an error result.
        return value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return AppError::json_serialize(JsonError{e.what()});
    }
}

Result<void> write_json_file_pretty(const fs::path& path, const Json& value) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return app_error_io(path_to_text(parent), IoError::from_error_code(ec));
    }
    // A value that cannot be rendered returns here, before the target is touched, though parent
    // folders may already have been created.
    auto text = TRY(to_pretty_json_unsorted(value));
    return write_file_atomic(path, text);
}

} // namespace quvix::config
