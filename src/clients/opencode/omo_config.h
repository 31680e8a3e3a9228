#pragma once
// The configuration files of OpenCode's OMO plug-ins (OMO and OMO Slim): where they are, how
// their content is read for the page and the start-up import, and how it is written.
//
// A flavour's content is its agents, for OMO its categories, and its other members. It lives
// either in the flavour's own file in OpenCode's configuration directory (replaced whole by
// sorted pretty JSON) or, for OMO only, in the "[opencode]" section of the shared
// `~/.omo/omo.jsonc`, whose other sections and comments are never touched. The transactions
// built on these pieces (write with roll-back, clear, import) are in omo_service.h.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "format/jsonc_document.h"
#include "records/omo_local_file.h"
#include "records/provider.h"

namespace quvix::clients::opencode {

struct OmoVariant {
    std::string_view default_file_name;
    std::span<const std::string_view> candidate_file_names; // looked for in this order
    std::string_view category;                              // provider category in the database
    std::string_view id_prefix;                             // of an imported provider
    std::string_view plugin_entry;                          // added to OpenCode's `plugin` array
    std::span<const std::string_view> plugin_names;         // removed from it when cleared
    std::string_view display_name;                          // log lines
    std::string_view imported_name;                         // name of an imported provider
    bool has_categories = false;
};

extern const OmoVariant kOmoVariant;
extern const OmoVariant kOmoSlimVariant;

// Only OMO has the shared home file.
inline bool omo_has_home_file(const OmoVariant& variant) { return variant.category == "omo"; }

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

// Every member of a content object but "agents" and "categories", in order.
Json collect_omo_other_fields(const Json& content);

// Where the content lives.
struct OmoConfigLocation {
    enum class Kind : std::uint8_t { Standard, HomeSection };
    Kind kind = Kind::Standard;
    std::filesystem::path path;
};

// The homes searched for the shared file: the WSL home holding OpenCode's directory when that
// is another home than the user's, then the user's home.
std::vector<std::filesystem::path> omo_home_dirs(const std::filesystem::path& home,
                                                 const std::filesystem::path& opencode_dir);
// The first `.omo/omo.jsonc` or `.omo/omo.json` of the homes (OMO only), checked to open.
Result<std::optional<std::filesystem::path>>
find_omo_home_section_file(const OmoVariant& variant, const std::vector<std::filesystem::path>& home_dirs);
// The shared home file when there is one, else the first flavour file in `opencode_dir` whose
// metadata can be read; none when there is neither.
Result<std::optional<OmoConfigLocation>> locate_omo_config_file(const OmoVariant& variant,
                                                                const std::vector<std::filesystem::path>& home_dirs,
                                                                const std::filesystem::path& opencode_dir);
// locate_omo_config_file from OpenCode's configuration directory and the user's home; none
// is `OmoConfigNotFound`.
Result<OmoConfigLocation> resolve_omo_config_file(const OmoVariant& variant);

// The shared home file as an editable document (its source text and root kept), refused when
// it holds "[opencode]" more than once.
struct OmoSectionDocument {
    std::filesystem::path path;
    format::jsonc::JsoncDocument document;
};
Result<OmoSectionDocument> open_omo_section_document(const std::filesystem::path& path);
// Puts `content` into the "[opencode]" member as a whole; answers whether the document changed.
Result<bool> set_omo_section(OmoSectionDocument& section, const Json& content);
// Writes the edited document unless the file changed on disk since it was parsed; the text
// written is returned. Takes the OMO file lock.
Result<std::string> save_omo_section_document(const OmoSectionDocument& section);

// The content object at a location (JSON5 accepted in every file).
Result<Json> read_omo_config_map(const OmoConfigLocation& location);
// The located file as the page shows it.
Result<OmoLocalFileData> read_omo_local_file_data(const OmoVariant& variant);

// The file's text, or none when it does not exist.
Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path);
// Replaces a flavour's own file by the sorted pretty JSON of `content`; the text written.
Result<std::string> write_omo_standard_file(const std::filesystem::path& path, const Json& content);

// The quoted form of a path in log lines: double quotes, backslashes and quotes escaped.
std::string omo_quoted_path(const std::filesystem::path& path);

// The two process-wide locks of OMO writes. A holder that throws poisons its lock; later
// holders get the lock error "poisoned lock: another task failed inside".
enum class OmoLockKind : std::uint8_t { Operation, File };
Result<void> with_omo_lock(OmoLockKind kind, const std::function<Result<void>()>& work);

} // namespace quvix::clients::opencode
