#include "clients/shared/json_client_file.h"

#include "config/atomic_write.h"
#include "config/json_value_file.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "format/jsonc_document.h"

namespace quvix::clients::shared {

Result<JsonClientFile> read_json_client_file(const std::filesystem::path& path, format::jsonc::JsonComments comments) {
    JsonClientFile file{path, std::nullopt, Json::object()};
    if (!config::metadata_readable(path)) return file;
    std::string text = TRY(config::read_utf8_file(path));
    auto value = format::jsonc::parse_json_allowing(text, comments);
    if (!value) return app_error_json(config::path_to_text(path), std::move(value).error());
    file.value = std::move(*value);
    file.text = std::move(text);
    return file;
}

Result<void> write_json_client_file(const JsonClientFile& before, const Json& value) {
    if (!before.text) return config::write_json_file_pretty(before.path, value);
    auto document = TRY(format::jsonc::parse_jsonc_document(*before.text));
    (void)TRY(format::jsonc::edit_jsonc_document_root(document, value));
    std::string text = TRY(format::jsonc::serialize_jsonc_checked(document));
    return config::write_file_with_parent_dirs(before.path, text);
}

} // namespace quvix::clients::shared
