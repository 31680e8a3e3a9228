#pragma once
// Writing the configuration file of OpenCode's OMO plug-ins (OMO and OMO Slim) from the
// provider that is current in the flavour's category. A flavour's content is its agents,
// for OMO its categories, and its other fields; it lives either in the flavour's own file
// in OpenCode's configuration directory or, for OMO, in the "[opencode]" section of the
// shared `~/.omo/omo.jsonc`, whose other sections and comments are never touched.
//
// Not here yet: registering the plug-in in OpenCode's own configuration, clearing a
// flavour and the start-up import.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/codec/json.h"
#include "records/provider.h"
#include "core/result.h"

namespace quvix::common_config {

struct OmoVariant {
    std::string_view default_file_name;
    std::span<const std::string_view> candidate_file_names; // looked for in this order
    std::string_view category;
    std::string_view display_name;
    bool has_categories = false;
};

extern const OmoVariant kOmoVariant;
extern const OmoVariant kOmoSlimVariant;

// What a provider contributes to the file: the members "agents", "categories" (OMO only)
// and "otherFields" of its settings.
struct OmoConfigParts {
    std::optional<Json> agents;
    std::optional<Json> categories;
    std::optional<Json> other_fields;
};

OmoConfigParts extract_omo_config_parts(const Provider& provider, const OmoVariant& variant);

// The file's content: the other fields in their order, then agents and categories (which
// replace an other field of the same name in its place). No parts: the empty object.
Json build_omo_content(const std::optional<OmoConfigParts>& parts, const OmoVariant& variant);

// Where the content goes.
struct OmoConfigLocation {
    enum class Kind : std::uint8_t { Standard, HomeSection };
    Kind kind = Kind::Standard;
    std::filesystem::path path;
};

// The shared OMO home file when one exists, else the first flavour file that exists in
// `opencode_dir`; none when there is neither.
Result<std::optional<OmoConfigLocation>> locate_omo_config_file(const OmoVariant& variant,
                                                                const std::filesystem::path& opencode_dir);

// Writes the content built from `parts` (none: the empty object) into the flavour's file,
// or into `default_file_name` in OpenCode's configuration directory when no file exists yet. A flavour
// file is replaced whole by sorted pretty JSON; the shared home file only has its
// "[opencode]" section replaced, and is refused when it changed on disk meanwhile.
Result<void> write_omo_config(const OmoVariant& variant, const std::optional<OmoConfigParts>& parts);

// write_omo_config with the parts of `provider`.
Result<void> write_omo_config_from_provider(const Provider& provider, const OmoVariant& variant);

} // namespace quvix::common_config
