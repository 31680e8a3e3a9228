#pragma once
// Hermes' `config.yaml`: loading it as a value and writing one top-level section back as
// text (every byte outside that section's lines kept), with a timestamped backup of the
// previous file. The file is read afresh for every operation.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "format/yaml_document.h"

namespace quvix::clients::hermes {

// Hermes's words in what the YAML reader logs and refuses.
inline constexpr format::yaml::YamlDocumentLabel kHermesConfigLabel{"quvix_lib::hermes_config", "Hermes config"};

// The document as a value (an empty mapping when the file is missing or blank). A later
// duplicate of a top-level section wins; a file that does not parse is a configuration error.
Result<Json> load_hermes_config();
// The same, with the text it was read from.
Result<format::yaml::YamlDocument> load_hermes_config_document();

// Replaces (or appends) top-level section `name` with `value`. Returns the backup made, as
// display text, or none when nothing changed or the old file was empty. The caller holds the
// lock of `lock_hermes_config`.
Result<std::optional<std::string>> write_hermes_config_section(std::string_view name, const Json& value);
// Sets (or, with none, removes) one entry of top-level section `name`, changing only that
// entry's lines where the section is a plain block mapping; the caller holds the lock.
Result<std::optional<std::string>> write_hermes_config_section_entry(std::string_view name, const std::string& key,
                                                                     const std::optional<Json>& value);
// Takes top-level section `name` out of the file, every other byte kept (with
// `drop_line_feed`, also the line feed added before it when it was appended); the caller
// holds the lock.
Result<std::optional<std::string>> remove_hermes_config_section(std::string_view name, bool drop_line_feed);
// The same as write_hermes_config_section, taking and releasing the lock around it.
Result<std::optional<std::string>> write_hermes_config_section_locked(std::string_view name, const Json& value);

// The process-wide lock of read-modify-write operations on `config.yaml`. Fails with the
// lock error once a holder has failed inside it.
Result<std::unique_lock<std::mutex>> lock_hermes_config();
// Runs a read-modify-write of `config.yaml` under that lock; a throw inside marks it broken.
Result<void> with_hermes_config_locked(const std::function<Result<void>()>& work);

// YAML values are held as JSON values (mappings keep their key order), so the conversions
// only check what JSON cannot hold: a YAML `.inf` or `.nan` fails the conversion to JSON.
Result<Json> convert_hermes_yaml_to_json(const Json& yaml_value);
Result<Json> convert_json_to_hermes_yaml(const Json& json_value);

// `backups/hermes` in the data directory.
std::filesystem::path hermes_backup_dir();

} // namespace quvix::clients::hermes
