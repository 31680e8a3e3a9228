/*
 * Loads, upgrades and saves the legacy `config.json` and turns it into the input of the database
 * migration. load_multi_app_config builds a default document or parses the existing file, runs the
 * upgrade steps on the copy in memory and saves once at the end if a step reported a change.
 * Reading and writing pass through MultiAppConfigForm, which separates the named sections from the
 * app sections that share the top level with them. to_migration_document belongs after a load: it
 * copies the unified servers and the current snippet fields, not the older places a load moves
 * them from.
 */
#include "services/legacy_config/multi_app_config.h"

#include <spdlog/spdlog.h>

#include <system_error>

#include "clients/client_orders.h"
#include "clients/registry.h"
#include "clients/shared/prompt_file_path.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "database/legacy_migration.h"
#include "services/legacy_config/legacy_sections.h"

namespace quvix::services::legacy_config {

namespace {

std::shared_ptr<spdlog::logger> logger() { return core::log::log_target("quvix_lib::app_config"); }

// Tries the prompt file of every client that reads one and has a section in the document,
// in declaration order; true when any was imported. The first path error ends it.
Result<bool> import_all_prompt_files(MultiAppConfig& config, const PromptFilePath& prompt_file_path) {
    bool imported = false;
    for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::prompt)) {
        // A client without a section is passed over before its path is looked up, so a path error
        // of that client cannot end the loop.
        if (!config.prompts.section(module->app())) continue;
        if (TRY(import_prompt_file_on_first_launch(config, module->app(), prompt_file_path))) imported = true;
    }
    return imported;
}

// The older separate skill store, merged once into a document that has no `skills` of its
// own. Any trouble with it is only logged: the document keeps its default store.
bool merge_legacy_skills_file(MultiAppConfig& config) {
    const auto skills_path = config::resolve_app_config_dir() / "skills.json";
    // A missing file is the normal case and leaves no log line, unlike the read and parse failures
    // below.
    if (!config::metadata_readable(skills_path)) return false;
    auto text = config::read_utf8_file(skills_path);
    if (!text) {
        logger()->warn("读取旧版 skills.json 失败: {}", system_text(text.error()));
        return false;
    }
    auto store = core::codec::read_record_from_text(*text, core::codec::skill_store_codec());
    if (!store) {
        logger()->warn("解析旧版 skills.json 失败: {}", store.error().text());
        return false;
    }
    // The store is replaced as a whole, default repositories included, not merged entry by entry.
    // This happens after the parse has succeeded, so a broken file cannot leave a half-filled
    // store.
    config.skills = std::move(*store);
    logger()->info("已从旧版 skills.json 导入 Claude Skills 配置");
    return true;
}

} // namespace

// A linear search, because the sections are kept in a vector for their order. The pointer refers
// into that vector: adding a section to `apps` can move the elements and leave it dangling. An
// unknown key gives null.
ProviderManager* MultiAppConfig::app(std::string_view key) {
    for (auto& [k, manager] : apps)
        if (k == key) return &manager;
    return nullptr;
}

const ProviderManager* MultiAppConfig::app(std::string_view key) const {
    // The cast only selects the overload above, which writes nothing to the object; the result
    // becomes const again on return.
    return const_cast<MultiAppConfig*>(this)->app(key);
}

// Only the app sections need filling in; the version and the default skill store come from the
// member initialisers of MultiAppConfig.
MultiAppConfig default_multi_app_config() {
    MultiAppConfig config;
    // The app sections of a first start.
    for (AppType app : clients::client_order(clients::ClientOrder::LegacyConfigApps))
        config.apps.emplace_back(std::string(app_type_as_str(app)), ProviderManager{});
    return config;
}

Json serialize_multi_app_config(const MultiAppConfig& config) { return core::codec::write_multi_app_config(config); }

Result<void> write_multi_app_config_file(const std::filesystem::path& path, const MultiAppConfig& config) {
    // A bare file name such as `config.json` has an empty parent, and there is no directory to
    // create. For a parent that already exists, create_directories reports no error.
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return app_error_io(config::path_to_text(parent), IoError::from_error_code(ec));
    }
    return config::write_json_file_sorted(path, serialize_multi_app_config(config));
}

Result<void> save_multi_app_config(const MultiAppConfig& config) {
    const auto path = config::legacy_config_json_path();
    // The copy has to come before the write, or the backup would hold the new content. On a first
    // start there is no file and no backup is made. After saves A, B and C in a row, the file
    // holds C and the backup B.
    if (config::metadata_readable(path)) {
        // One generation of backup: the file as it was before this save.
        const auto backup = config::resolve_app_config_dir() / "config.json.bak";
        if (auto r = config::copy_file_with_context(path, backup); !r)
            logger()->warn("备份 config.json 到 .bak 失败: {}", r.error().display());
    }
    return write_multi_app_config_file(path, config);
}

Result<bool> import_prompt_file_on_first_launch(MultiAppConfig& config, AppType app,
                                                const PromptFilePath& prompt_file_path) {
    const auto file = TRY(prompt_file_path(app));
    return import_prompt_file(config.prompts, app, file);
}

Result<MultiAppConfig> load_multi_app_config() { return load_multi_app_config(clients::shared::get_prompt_file_path); }

Result<MultiAppConfig> load_multi_app_config(const PromptFilePath& prompt_file_path) {
    // Both the first start and the upgrade save to this same path, which save_multi_app_config
    // resolves again for itself.
    const auto path = config::legacy_config_json_path();
    const std::string shown = config::path_to_text(path);

    if (!config::metadata_readable(path)) {
        logger()->info("配置文件不存在，创建新的多应用配置并自动导入提示词");
        logger()->info("首次启动，创建默认配置并检测提示词文件");
        MultiAppConfig config = default_multi_app_config();
        // Whether a prompt was found does not matter here, as the document is saved either way. A
        // path error returns before the save, so no file is created and the next load takes this
        // branch again.
        TRY(import_all_prompt_files(config, prompt_file_path));
        TRY_VOID(save_multi_app_config(config));
        return config;
    }

    const std::string text = TRY(config::read_utf8_file(path));
    auto value = parse_json(text);
    // The path goes into the error so that a parse failure names the file it came from.
    if (!value) return app_error_json(shown, std::move(value).error());

    // Taken from the raw JSON because the codec fills a missing `skills` with the default store;
    // after the read, an absent section and one equal to the default look the same.
    bool had_skills = false;
    if (value->is_object()) {
        // The first-generation layout cannot be upgraded here; the file is left untouched.
        if (is_legacy_v1_document(*value)) return legacy_v1_error();
        had_skills = value->contains("skills");
    }

    // Works on the value already parsed, after the layout check, so a first-generation document
    // gets its own error instead of a field error from the codec.
    auto read = core::codec::read_multi_app_config(*value);
    if (!read) return app_error_json(shown, JsonError{read.error().message});
    MultiAppConfig config = std::move(*read);

    bool changed = false;
    // A document with its own `skills`, even an empty one, skips the merge through the short
    // circuit, so the old file cannot overwrite it.
    if (!had_skills && merge_legacy_skills_file(config)) changed = true;

    // A document holding just `claude` and `codex` gets an empty `gemini` section appended after
    // them. `changed` is set so that the addition reaches the file.
    if (!config.app("gemini")) {
        config.apps.emplace_back("gemini", ProviderManager{});
        changed = true;
    }

    if (migrate_legacy_mcp_layout(config.mcp)) {
        logger()->info("MCP 配置已迁移到 v3.7.0 统一结构，保存配置...");
        changed = true;
    }

    bool imported = false;
    // One prompt in one section is enough to skip the import for all clients. With no prompts at
    // all, the import is tried again on each load, and a path error then fails the load before
    // anything is saved.
    if (config.prompts.all_empty()) {
        logger()->info("检测到已存在配置文件且 Prompt 列表为空，将尝试从现有提示词文件自动导入");
        imported = TRY(import_all_prompt_files(config, prompt_file_path));
    }

    if (config.claude_common_config_snippet) {
        logger()->info("迁移通用配置：claude_common_config_snippet → common_config_snippets.claude");
        // The old key wins over a value already read into the new place. Resetting it makes the
        // codec leave the key out of the saved file (Omit::IfNone), so the next load does not move
        // it again and overwrite a newer snippet.
        config.common_config_snippets.claude = std::move(*config.claude_common_config_snippet);
        config.claude_common_config_snippet.reset();
        changed = true;
    }

    // Returning here leaves the file as it is and also keeps the existing backup, which a needless
    // save would replace with a copy of the current file.
    if (!changed && !imported) return config;

    logger()->info("配置结构已更新（包括 MCP 迁移或 Prompt 自动导入），保存配置...");
    // A failed save fails the load: the caller gets the error, not the upgraded document.
    TRY_VOID(save_multi_app_config(config));
    return config;
}

// Copies out of the document and leaves it unchanged. Of an app section, the provider entries and
// the current provider are taken.
database::LegacyMigrationDocument to_migration_document(const MultiAppConfig& config) {
    database::LegacyMigrationDocument out;
    for (const auto& [key, manager] : config.apps)
        out.apps.emplace_back(key, database::LegacyProviderManager{manager.providers.entries, manager.current});

    // Without a unified server map the output keeps its initial value, which is why
    // migrate_legacy_mcp_layout has to run first.
    if (config.mcp.servers) {
        out.mcp_servers = *config.mcp.servers;
    }

    for (const LegacySectionKey& client : legacy_section_keys()) {
        const PromptConfig* section = config.prompts.section(client.app);
        // Checked before `out.prompts[client.key]`, since that lookup would create an empty entry
        // for a client with no prompts.
        if (!section || section->prompts.empty()) continue;
        auto& prompts = out.prompts[client.key];
        for (const auto& [id, p] : section->prompts)
            prompts.emplace(id, database::dao::Prompt{p.id, p.name, p.content, p.description, p.enabled, p.created_at,
                                                      p.updated_at});
    }

    // Of the skill store, the repositories are carried over; the installed state per directory is
    // not.
    out.skill_repos = config.skills.repos;
    out.common_config_snippets.claude = config.common_config_snippets.claude;
    out.common_config_snippets.codex = config.common_config_snippets.codex;
    out.common_config_snippets.gemini = config.common_config_snippets.gemini;
    return out;
}

} // namespace quvix::services::legacy_config

namespace quvix::core::codec {

using services::legacy_config::CommonConfigSnippets;
using services::legacy_config::McpRoot;
using services::legacy_config::MultiAppConfig;
using services::legacy_config::PromptRoot;
using services::legacy_config::SkillStore;

namespace {

// The document as its file holds it: the named sections, and every other top-level key
// (an app section) kept as read, in document order, to be read as a provider record once
// the named sections have read cleanly.
struct MultiAppConfigForm {
    std::uint32_t version = 2;
    // Raw JSON on purpose: the provider records are decoded in read_multi_app_config, not by the
    // codec.
    Json apps;
    McpRoot mcp;
    PromptRoot prompts;
    SkillStore skills;
    CommonConfigSnippets common_config_snippets;
    std::optional<std::string> claude_common_config_snippet;
};

// Built once, on the first call, and shared from then on. The order of registration is the order
// in which the document is written, so the extras stand second to put the app sections right after
// `version`.
const RecordCodec<MultiAppConfigForm>& multi_app_config_codec() {
    static const RecordCodec<MultiAppConfigForm> c = [] {
        RecordCodec<MultiAppConfigForm> r("MultiAppConfig");
        r.defaulted("version", &MultiAppConfigForm::version, std::uint32_t{2})
            .extras(&MultiAppConfigForm::apps)
            .defaulted("mcp", &MultiAppConfigForm::mcp, McpRoot{})
            .defaulted("prompts", &MultiAppConfigForm::prompts, PromptRoot{})
            .defaulted("skills", &MultiAppConfigForm::skills, services::legacy_config::default_skill_store())
            .defaulted("common_config_snippets", &MultiAppConfigForm::common_config_snippets, CommonConfigSnippets{})
            .optional("claude_common_config_snippet", &MultiAppConfigForm::claude_common_config_snippet, Omit::IfNone);
        return r;
    }();
    return c;
}

} // namespace

ReadResult<MultiAppConfig> read_multi_app_config(const Json& v) {
    // Records inside the file are read from the parsed document: an over-long array form
    // reads "expected N elements in sequence".
    ScopedReadMode content(ReadMode::Content);
    // The read mode set above lasts until the function returns, so it also covers the provider
    // records decoded in the loop below.
    auto form = multi_app_config_codec().read(v);
    if (!form) return std::unexpected(std::move(form).error());

    MultiAppConfig config;
    config.version = form->version;
    config.mcp = std::move(form->mcp);
    config.prompts = std::move(form->prompts);
    config.skills = std::move(form->skills);
    config.common_config_snippets = std::move(form->common_config_snippets);
    config.claude_common_config_snippet = std::move(form->claude_common_config_snippet);
    if (form->apps.is_object()) {
        // The index runs along with the iterator because `within` takes the position inside
        // `form->apps` to place the error. For top-level keys `version`, `claude`, `mcp`, `codex`,
        // the extras hold `claude` and `codex`, and an error in `codex` is passed with 1, not 3.
        std::size_t i = 0;
        for (auto it = form->apps.begin(); it != form->apps.end(); ++it, ++i) {
            auto manager = Codec<ProviderManager>::read(it.value());
            if (!manager) return std::unexpected(within(std::move(manager).error(), form->apps, i));
            config.apps.emplace_back(it.key(), std::move(*manager));
        }
    }
    return config;
}

Json write_multi_app_config(const MultiAppConfig& config) {
    MultiAppConfigForm form;
    form.version = config.version;
    // Starts as an empty object so that a document without app sections still hands the codec an
    // object to spread over the top level.
    form.apps = Json::object();
    for (const auto& [key, manager] : config.apps) form.apps[key] = Codec<ProviderManager>::write(manager);
    form.mcp = config.mcp;
    form.prompts = config.prompts;
    form.skills = config.skills;
    form.common_config_snippets = config.common_config_snippets;
    form.claude_common_config_snippet = config.claude_common_config_snippet;
    return multi_app_config_codec().write(form);
}

} // namespace quvix::core::codec
