/*
 * Extracts a skill's name and description from the YAML front matter of its text, builds and
 * inspects skill errors held as JSON text, and defines the JSON forms of the skill records. For
 * the front matter, the text is cut at its `---` markers and the part between them goes through a
 * YAML builder, whose policy keeps two top-level values. Errors travel as a message string that
 * later functions parse again to test or extend it. Each record has one codec, built on first use,
 * and a macro near the end turns these codecs into the public read and write functions.
 */
#include "records/skill.h"

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "format/yaml_events.h"

namespace quvix {

// ---- front matter ------------------------------------------------------------------------

namespace {

// Builds the front matter's top-level mapping, keeping only what SkillMetadata needs. Nested
// values are parsed (so broken YAML still fails) but thrown away.
struct FrontMatterPolicy {
    // What a finished node leaves behind for its parent. A nested collection is reduced to its
    // kind alone, which is enough to refuse it where a string is needed.
    struct Value {
        enum class Kind : std::uint8_t { Null, Text, Collection } kind = Kind::Null;
        std::string text;
        std::optional<SkillMetadata> mapping; // the top-level mapping, once closed
    };
    // State of a collection still being read. In a mapping, keys and values arrive through the
    // same add call, so expecting_key tells which of the two comes next.
    struct Collection {
        bool mapping = false;
        bool top = false;
        bool expecting_key = true;
        std::string key;
        bool seen_name = false;
        bool seen_description = false;
        std::size_t elements = 0; // of a top-level sequence: name, then description
        SkillMetadata metadata;
    };

    // Number of collections now open. Zero at the moment of opening marks the top-level one, so
    // open and close must stay paired.
    int depth = 0;

    Collection open(bool mapping, format::yaml::YamlEvent&) {
        Collection c;
        c.mapping = mapping;
        // Must be read before the increment below, or no collection would ever count as the
        // top-level one.
        c.top = depth == 0;
        ++depth;
        return c;
    }
    // Only a top-level mapping, or a top-level sequence of exactly two elements, hands its
    // metadata on. Anything else closes with `mapping` empty, which parse_skill_front_matter
    // refuses when it is the root.
    Value close(Collection&& c) {
        --depth;
        Value v;
        v.kind = Value::Kind::Collection;
        // A top-level sequence is the record's positional form: both values, in order.
        if (c.top && (c.mapping || c.elements == 2)) v.mapping = std::move(c.metadata);
        return v;
    }
    Value scalar(format::yaml::YamlEvent& e) {
        Value v;
        // Only an unquoted scalar can be null: `name: ~` gives no name, while `name: "null"` gives
        // the text null. Numbers and booleans are not told apart, so `name: 123` gives the text
        // 123.
        bool is_null =
            e.plain && (e.text.empty() || e.text == "~" || e.text == "null" || e.text == "Null" || e.text == "NULL");
        if (!is_null) {
            v.kind = Value::Kind::Text;
            v.text = std::move(e.text);
        }
        return v;
    }
    // Takes one finished child of an open collection. Returning false with `error` filled rejects
    // the child; children below the top level are accepted and dropped.
    bool add(Collection& c, Value value, std::string& error) {
        if (!c.top) return true;
        if (!c.mapping) {
            // Counted before the checks, so the first element is number 1 and goes to the name,
            // the second to the description. [a, b] gives name a and description b; a third
            // element is refused at once.
            if (++c.elements > 2) {
                error = "invalid length 3, expected fewer elements in sequence";
                return false;
            }
            if (value.kind == Value::Kind::Collection) {
                error = "invalid type: expected a string";
                return false;
            }
            auto& slot = c.elements == 1 ? c.metadata.name : c.metadata.description;
            // A null element still counts as a place but leaves its slot unset, so [~, b] has a
            // description and no name.
            if (value.kind == Value::Kind::Text) slot = std::move(value.text);
            return true;
        }
        if (c.expecting_key) {
            // A null or collection used as a key becomes the empty string. That matches neither
            // wanted key, so the value after it is ignored.
            c.key = value.kind == Value::Kind::Text ? value.text : std::string();
            c.expecting_key = false;
            return true;
        }
        // Switched back before any return below, so an ignored key such as `tags` still uses up
        // its value and the next child is read as a key again.
        c.expecting_key = true;
        bool is_name = c.key == "name";
        if (!is_name && c.key != "description") return true;
        bool& seen = is_name ? c.seen_name : c.seen_description;
        // A second `name` or `description` is an error even when the first one was null, because
        // the flag records the key and not its value. Repeats of other keys are not looked at
        // here.
        if (seen) {
            error = "duplicate field `" + c.key + "`";
            return false;
        }
        seen = true;
        // A collection is refused only under the two wanted keys: `name: [a]` fails, `tags: [a]`
        // has already returned above.
        if (value.kind == Value::Kind::Collection) {
            error = "invalid type: expected a string for `" + c.key + "`";
            return false;
        }
        auto& slot = is_name ? c.metadata.name : c.metadata.description;
        if (value.kind == Value::Kind::Text) slot = std::move(value.text);
        return true;
    }
    std::string parser_message(std::string diagnostics) { return diagnostics; }
};

constexpr int kFrontMatterMaxNesting = 64;

} // namespace

// Parses the bare YAML, without its markers, and reports failures as text. An empty or null
// document gives empty metadata, not an error.
std::expected<SkillMetadata, std::string> parse_skill_front_matter(std::string_view yaml) {
    // A new policy for each call, since its depth is state: a parse that stops inside a collection
    // leaves it above zero, and a later root would then be taken for a nested value.
    FrontMatterPolicy policy;
    auto root = format::yaml::YamlValueBuilder<FrontMatterPolicy>(policy, kFrontMatterMaxNesting).build(yaml);
    if (!root) return std::unexpected(std::move(root).error());
    // An empty document is a mapping without keys.
    if (root->kind == FrontMatterPolicy::Value::Kind::Null) return SkillMetadata{};
    // Reached by a root that is plain text, or a sequence of fewer than two elements.
    if (!root->mapping) return std::unexpected(std::string("invalid type: expected struct SkillMetadata"));
    return std::move(*root->mapping);
}

// The forgiving entry point: missing markers and broken YAML both give empty metadata, so a caller
// cannot tell them from front matter that names nothing.
SkillMetadata skill_metadata_from_text(std::string_view text) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    // The markers are the first two places where `---` occurs, not necessarily at the start of a
    // line. In "---\nname: a\n---\nbody" they are at 0 and 12.
    std::size_t first = text.find("---");
    if (first == std::string_view::npos) return {};
    std::size_t second = text.find("---", first + 3);
    if (second == std::string_view::npos) return {};
    // Skips the three characters of the first marker. With markers at 0 and 12 this takes 9
    // characters from position 3, which trim to `name: a`.
    std::string_view inner = text.substr(first + 3, second - first - 3);
    auto parsed = parse_skill_front_matter(core::text::trim_white_space(inner));
    return parsed ? std::move(*parsed) : SkillMetadata{};
}

// ---- record rules ----------------------------------------------------------------------------

// ---- structured errors -------------------------------------------------------------------------

std::string format_skill_error(std::string_view code, const SkillErrorContext& context,
                               std::optional<std::string_view> suggestion) {
    // Filled by key, so if the context names a key twice the later value stays.
    Json ctx = Json::object();
    for (const auto& [k, v] : context) ctx[k] = v;
    Json out = Json::object();
    out["code"] = std::string(code);
    out["context"] = std::move(ctx);
    // The key is present even without a suggestion, as null, so the object has the same three keys
    // each time.
    out["suggestion"] = suggestion ? Json(std::string(*suggestion)) : Json(nullptr);
    // Should writing the JSON throw, the code still gets through as plain text, such as
    // `ERROR:DOWNLOAD_FAILED`. That is not JSON, so the two functions that parse messages below
    // treat it as an unstructured one.
    try {
        return to_json_compact(out);
    } catch (...) {
        return "ERROR:" + std::string(code);
    }
}

// The structured text becomes the message of an AppError, the form in which the functions below
// expect to get it back.
AppError skill_error(std::string_view code, const SkillErrorContext& context,
                     std::optional<std::string_view> suggestion) {
    return AppError::message(format_skill_error(code, context, suggestion));
}

// True only for a DOWNLOAD_FAILED error whose context has status 404. Text that is not a JSON
// object gives false.
bool skill_error_is_missing_branch(std::string_view message) {
    auto v = parse_json(message);
    if (!v || !v->is_object()) return false;
    auto code = v->find("code");
    auto ctx = v->find("context");
    // The order matters: each iterator is compared with the end before it is dereferenced, and the
    // context is known to be an object before its keys are searched.
    if (code == v->end() || *code != "DOWNLOAD_FAILED" || ctx == v->end() || !ctx->is_object()) return false;
    auto status = ctx->find("status");
    // Compared as a string, so a status stored as the JSON number 404 does not match.
    return status != ctx->end() && *status == "404";
}

// Adds the repository to an error raised where it was not known. A message that is not a JSON
// object, or has no context object, comes back unchanged.
std::string skill_error_with_repo(std::string_view message, std::string_view owner, std::string_view name) {
    auto v = parse_json(message);
    if (!v || !v->is_object()) return std::string(message);
    auto ctx = v->find("context");
    if (ctx == v->end() || !ctx->is_object()) return std::string(message);
    // Existing values win, even null ones. A context with owner a, called with owner b and name r,
    // keeps a and gains name r.
    if (!ctx->contains("owner")) (*ctx)["owner"] = std::string(owner);
    if (!ctx->contains("name")) (*ctx)["name"] = std::string(name);
    return to_json_compact(*v);
}

Result<AppType> parse_app_type_arg(std::string_view text) { return parse_app_type(text); }

} // namespace quvix

namespace quvix::core::codec {
namespace {

// The accessors below share one shape: a static codec filled by a lambda that runs once, on the
// first call. The inner `c` is the codec being filled and hides the static of the same name until
// it is returned.
template <class R> using C = RecordCodec<R>;

const C<DiscoverableSkill>& discoverable_skill_codec() {
    static const C<DiscoverableSkill> c = [] {
        C<DiscoverableSkill> c("DiscoverableSkill");
        // The order of the calls matters as well as the names, since records also have an array
        // form read by position. Moving a line would change what an element at a given place
        // means.
        c.required("key", &DiscoverableSkill::key)
            .required("name", &DiscoverableSkill::name)
            .required("description", &DiscoverableSkill::description)
            .required("directory", &DiscoverableSkill::directory)
            .optional("readmeUrl", &DiscoverableSkill::readme_url)
            .required("repoOwner", &DiscoverableSkill::repo_owner)
            .required("repoName", &DiscoverableSkill::repo_name)
            .required("repoBranch", &DiscoverableSkill::repo_branch);
        return c;
    }();
    return c;
}

// Unlike in DiscoverableSkill the three repository fields are optional here, so a skill without a
// known repository can still be listed.
const C<SkillListItem>& skill_list_item_codec() {
    static const C<SkillListItem> c = [] {
        C<SkillListItem> c("SkillListItem");
        c.required("key", &SkillListItem::key)
            .required("name", &SkillListItem::name)
            .required("description", &SkillListItem::description)
            .required("directory", &SkillListItem::directory)
            .optional("readmeUrl", &SkillListItem::readme_url)
            .required("installed", &SkillListItem::installed)
            .optional("repoOwner", &SkillListItem::repo_owner)
            .optional("repoName", &SkillListItem::repo_name)
            .optional("repoBranch", &SkillListItem::repo_branch);
        return c;
    }();
    return c;
}

const C<SkillRepoFailure>& skill_repo_failure_codec() {
    static const C<SkillRepoFailure> c = [] {
        C<SkillRepoFailure> c("SkillRepoFailure");
        c.required("owner", &SkillRepoFailure::owner)
            .required("name", &SkillRepoFailure::name)
            .required("branch", &SkillRepoFailure::branch)
            .required("error", &SkillRepoFailure::error);
        return c;
    }();
    return c;
}

// Both keys are required, so a result without failures still has to carry `failures`.
const C<DiscoverSkillsResult>& discover_skills_result_codec() {
    static const C<DiscoverSkillsResult> c = [] {
        C<DiscoverSkillsResult> c("DiscoverSkillsResult");
        c.required("skills", &DiscoverSkillsResult::skills).required("failures", &DiscoverSkillsResult::failures);
        return c;
    }();
    return c;
}

// Only the current hash may be missing: an update can be reported for a skill whose present hash
// is unknown, but not without the remote one.
const C<SkillUpdateInfo>& skill_update_info_codec() {
    static const C<SkillUpdateInfo> c = [] {
        C<SkillUpdateInfo> c("SkillUpdateInfo");
        c.required("id", &SkillUpdateInfo::id)
            .required("name", &SkillUpdateInfo::name)
            .optional("currentHash", &SkillUpdateInfo::current_hash)
            .required("remoteHash", &SkillUpdateInfo::remote_hash);
        return c;
    }();
    return c;
}

const C<SkillUpdateCheckResult>& skill_update_check_result_codec() {
    static const C<SkillUpdateCheckResult> c = [] {
        C<SkillUpdateCheckResult> c("SkillUpdateCheckResult");
        c.required("updates", &SkillUpdateCheckResult::updates).required("failures", &SkillUpdateCheckResult::failures);
        return c;
    }();
    return c;
}

const C<ZipSkillConflict>& zip_skill_conflict_codec() {
    static const C<ZipSkillConflict> c = [] {
        C<ZipSkillConflict> c("ZipSkillConflict");
        c.required("directory", &ZipSkillConflict::directory)
            .required("existingId", &ZipSkillConflict::existing_id)
            .required("existingName", &ZipSkillConflict::existing_name);
        return c;
    }();
    return c;
}

const C<ZipInstallResult>& zip_install_result_codec() {
    static const C<ZipInstallResult> c = [] {
        C<ZipInstallResult> c("ZipInstallResult");
        c.required("installed", &ZipInstallResult::installed).required("skipped", &ZipInstallResult::skipped);
        return c;
    }();
    return c;
}

// `apps` may be left out and then takes its default value; the directory may not.
const C<ImportSkillSelection>& import_skill_selection_codec() {
    static const C<ImportSkillSelection> c = [] {
        C<ImportSkillSelection> c("ImportSkillSelection");
        c.required("directory", &ImportSkillSelection::directory).defaulted("apps", &ImportSkillSelection::apps);
        return c;
    }();
    return c;
}

// The readme link comes last here but fifth in DiscoverableSkill, so the array forms of the two
// records are not interchangeable.
const C<SkillsSearchItem>& skills_search_item_codec() {
    static const C<SkillsSearchItem> c = [] {
        C<SkillsSearchItem> c("SkillsSearchItem");
        c.required("key", &SkillsSearchItem::key)
            .required("name", &SkillsSearchItem::name)
            .required("directory", &SkillsSearchItem::directory)
            .required("repoOwner", &SkillsSearchItem::repo_owner)
            .required("repoName", &SkillsSearchItem::repo_name)
            .required("repoBranch", &SkillsSearchItem::repo_branch)
            .required("installs", &SkillsSearchItem::installs)
            .optional("readmeUrl", &SkillsSearchItem::readme_url);
        return c;
    }();
    return c;
}

const C<SkillsSearchResult>& skills_search_result_codec() {
    static const C<SkillsSearchResult> c = [] {
        C<SkillsSearchResult> c("SkillsSearchResult");
        c.required("skills", &SkillsSearchResult::skills)
            .required("totalCount", &SkillsSearchResult::total_count)
            .required("query", &SkillsSearchResult::query);
        return c;
    }();
    return c;
}

const C<SkillsShApiSkill>& skills_sh_api_skill_codec() {
    static const C<SkillsShApiSkill> c = [] {
        C<SkillsShApiSkill> c("SkillsShApiSkill");
        c.required("id", &SkillsShApiSkill::id)
            .required("skillId", &SkillsShApiSkill::skill_id)
            .required("name", &SkillsShApiSkill::name)
            .required("installs", &SkillsShApiSkill::installs)
            .required("source", &SkillsShApiSkill::source);
        return c;
    }();
    return c;
}

// The key styles are mixed on purpose of the format: `searchType` beside `duration_ms`. All five
// are required, so respelling one to match the others would make the read fail.
const C<SkillsShApiResponse>& skills_sh_api_response_codec() {
    static const C<SkillsShApiResponse> c = [] {
        C<SkillsShApiResponse> c("SkillsShApiResponse");
        c.required("query", &SkillsShApiResponse::query)
            .required("searchType", &SkillsShApiResponse::search_type)
            .required("skills", &SkillsShApiResponse::skills)
            .required("count", &SkillsShApiResponse::count)
            .required("duration_ms", &SkillsShApiResponse::duration_ms);
        return c;
    }();
    return c;
}

// Nothing is required, so an empty object is a valid entry and users of the record must cope with
// each field being absent.
const C<AgentsLockSkill>& agents_lock_skill_codec() {
    static const C<AgentsLockSkill> c = [] {
        C<AgentsLockSkill> c("AgentsLockSkill");
        c.optional("source", &AgentsLockSkill::source)
            .optional("sourceType", &AgentsLockSkill::source_type)
            .optional("sourceUrl", &AgentsLockSkill::source_url)
            .optional("skillPath", &AgentsLockSkill::skill_path)
            // The branch first, then the older key for it: the array form's places follow.
            .optional("branch", &AgentsLockSkill::branch)
            .optional("sourceBranch", &AgentsLockSkill::source_branch);
        return c;
    }();
    return c;
}

// `skills` is the one key asked for, and a lock file without it is refused.
const C<AgentsLockFile>& agents_lock_file_codec() {
    static const C<AgentsLockFile> c = [] {
        C<AgentsLockFile> c("AgentsLockFile");
        c.required("skills", &AgentsLockFile::skills);
        return c;
    }();
    return c;
}

// Also the form that skill_backup_metadata_to_text writes out, so a renamed key would no longer
// match backup metadata written before.
const C<SkillBackupMetadata>& skill_backup_metadata_codec() {
    static const C<SkillBackupMetadata> c = [] {
        C<SkillBackupMetadata> c("SkillBackupMetadata");
        c.required("skill", &SkillBackupMetadata::skill)
            .required("backupCreatedAt", &SkillBackupMetadata::backup_created_at)
            .required("sourcePath", &SkillBackupMetadata::source_path);
        return c;
    }();
    return c;
}

const C<SkillBackupEntry>& skill_backup_entry_codec() {
    static const C<SkillBackupEntry> c = [] {
        C<SkillBackupEntry> c("SkillBackupEntry");
        c.required("backupId", &SkillBackupEntry::backup_id)
            .required("backupPath", &SkillBackupEntry::backup_path)
            .required("createdAt", &SkillBackupEntry::created_at)
            .required("skill", &SkillBackupEntry::skill);
        return c;
    }();
    return c;
}

// Only what needs telling is written: with no paths and a finished cleanup the result is {}. When
// read, a missing `piCleanupIncomplete` means false.
const C<SkillUninstallResult>& skill_uninstall_result_codec() {
    static const C<SkillUninstallResult> c = [] {
        C<SkillUninstallResult> c("SkillUninstallResult");
        c.optional("backupPath", &SkillUninstallResult::backup_path, Omit::IfNone)
            .optional("preservedPiPath", &SkillUninstallResult::preserved_pi_path, Omit::IfNone)
            .defaulted("piCleanupIncomplete", &SkillUninstallResult::pi_cleanup_incomplete, false, Omit::IfFalse);
        return c;
    }();
    return c;
}

const C<SkillSyncFailure>& skill_sync_failure_codec() {
    static const C<SkillSyncFailure> c = [] {
        C<SkillSyncFailure> c("SkillSyncFailure");
        c.required("directory", &SkillSyncFailure::directory).required("error", &SkillSyncFailure::error);
        return c;
    }();
    return c;
}

// `error` disappears when there is none, while `failedSkills` is required, so the two have to be
// checked separately.
const C<AppResyncResult>& app_resync_result_codec() {
    static const C<AppResyncResult> c = [] {
        C<AppResyncResult> c("AppResyncResult");
        c.required("app", &AppResyncResult::app)
            .required("ok", &AppResyncResult::ok)
            .optional("error", &AppResyncResult::error, Omit::IfNone)
            .required("failedSkills", &AppResyncResult::failed_skills);
        return c;
    }();
    return c;
}

const C<SkillStorageMigrationResult>& skill_storage_migration_result_codec() {
    static const C<SkillStorageMigrationResult> c = [] {
        C<SkillStorageMigrationResult> c("SkillStorageMigrationResult");
        c.required("migratedCount", &SkillStorageMigrationResult::migrated_count)
            .required("skippedCount", &SkillStorageMigrationResult::skipped_count)
            .required("errors", &SkillStorageMigrationResult::errors);
        return c;
    }();
    return c;
}

// `app_type` keeps its underscore, unlike the keys of most records here, and is required in
// exactly that spelling.
const C<LegacySkillMigrationRow>& legacy_skill_migration_row_codec() {
    static const C<LegacySkillMigrationRow> c = [] {
        C<LegacySkillMigrationRow> c("LegacySkillMigrationRow");
        c.required("directory", &LegacySkillMigrationRow::directory)
            .required("app_type", &LegacySkillMigrationRow::app_type);
        return c;
    }();
    return c;
}

} // namespace

// Pastes the type name into the function names, so T must be a bare identifier: DiscoverableSkill
// gives read_DiscoverableSkill and write_DiscoverableSkill. Both go through the same accessor,
// which keeps the two directions in step.
#define QUVIX_SKILL_CODEC_IMPL(T, fn)                                                                                  \
    ReadResult<T> read_##T(const Json& v) { return fn().read(v); }                                                     \
    Json write_##T(const T& r) { return fn().write(r); }

// These definitions stand outside the unnamed namespace, so other sources can link to them while
// the accessors stay private. A new record needs an accessor above and a line here.
QUVIX_SKILL_CODEC_IMPL(DiscoverableSkill, discoverable_skill_codec)
QUVIX_SKILL_CODEC_IMPL(SkillListItem, skill_list_item_codec)
QUVIX_SKILL_CODEC_IMPL(SkillRepoFailure, skill_repo_failure_codec)
QUVIX_SKILL_CODEC_IMPL(DiscoverSkillsResult, discover_skills_result_codec)
QUVIX_SKILL_CODEC_IMPL(SkillUpdateInfo, skill_update_info_codec)
QUVIX_SKILL_CODEC_IMPL(SkillUpdateCheckResult, skill_update_check_result_codec)
QUVIX_SKILL_CODEC_IMPL(ZipSkillConflict, zip_skill_conflict_codec)
QUVIX_SKILL_CODEC_IMPL(ZipInstallResult, zip_install_result_codec)
QUVIX_SKILL_CODEC_IMPL(ImportSkillSelection, import_skill_selection_codec)
QUVIX_SKILL_CODEC_IMPL(SkillsSearchItem, skills_search_item_codec)
QUVIX_SKILL_CODEC_IMPL(SkillsSearchResult, skills_search_result_codec)
QUVIX_SKILL_CODEC_IMPL(SkillsShApiSkill, skills_sh_api_skill_codec)
QUVIX_SKILL_CODEC_IMPL(SkillsShApiResponse, skills_sh_api_response_codec)
QUVIX_SKILL_CODEC_IMPL(AgentsLockSkill, agents_lock_skill_codec)
QUVIX_SKILL_CODEC_IMPL(AgentsLockFile, agents_lock_file_codec)
QUVIX_SKILL_CODEC_IMPL(SkillBackupMetadata, skill_backup_metadata_codec)
QUVIX_SKILL_CODEC_IMPL(SkillBackupEntry, skill_backup_entry_codec)
QUVIX_SKILL_CODEC_IMPL(SkillUninstallResult, skill_uninstall_result_codec)
QUVIX_SKILL_CODEC_IMPL(SkillSyncFailure, skill_sync_failure_codec)
QUVIX_SKILL_CODEC_IMPL(AppResyncResult, app_resync_result_codec)
QUVIX_SKILL_CODEC_IMPL(SkillStorageMigrationResult, skill_storage_migration_result_codec)
QUVIX_SKILL_CODEC_IMPL(LegacySkillMigrationRow, legacy_skill_migration_row_codec)

#undef QUVIX_SKILL_CODEC_IMPL

std::string skill_backup_metadata_to_text(const SkillBackupMetadata& meta) {
    // Indented output, unlike the compact form used for the error texts; the keys are those of the
    // backup metadata codec.
    return to_json_pretty(write_SkillBackupMetadata(meta));
}

} // namespace quvix::core::codec
