#include "services/legacy_config/legacy_prompts.h"

#include <chrono>
#include <ctime>
#include <iterator>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/client_orders.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "services/legacy_config/legacy_sections.h"

namespace quvix::services::legacy_config {

namespace {

std::shared_ptr<spdlog::logger> prompts_logger() { return core::log::log_target("quvix_lib::app_config"); }

std::int64_t now_seconds_or_zero() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        prompts_logger()->warn("Failed to get system time, using 0 as timestamp");
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

// The members of the sections, in the order of legacy_section_keys().
constexpr PromptConfig PromptRoot::*kPromptSectionMembers[] = {
    &PromptRoot::claude,    &PromptRoot::claude_desktop, &PromptRoot::codex,    &PromptRoot::gemini,
    &PromptRoot::grokbuild, &PromptRoot::opencode,       &PromptRoot::openclaw, &PromptRoot::hermes,
};

// The snippets' members, in the order of the file's clients with a snippet
// (clients::ClientOrder::LegacyConfigSnippets), each under the client's key.
constexpr std::optional<std::string> CommonConfigSnippets::*kSnippetMembers[] = {
    &CommonConfigSnippets::claude,   &CommonConfigSnippets::codex,    &CommonConfigSnippets::gemini,
    &CommonConfigSnippets::opencode, &CommonConfigSnippets::openclaw, &CommonConfigSnippets::hermes,
};

} // namespace

PromptConfig* PromptRoot::section(AppType app) {
    return const_cast<PromptConfig*>(static_cast<const PromptRoot*>(this)->section(app));
}

const PromptConfig* PromptRoot::section(AppType app) const {
    const auto index = legacy_section_index(app);
    if (!index || *index >= std::size(kPromptSectionMembers)) return nullptr;
    return &(this->*kPromptSectionMembers[*index]);
}

bool PromptRoot::all_empty() const {
    for (auto member : kPromptSectionMembers)
        if (!(this->*member).prompts.empty()) return false;
    return true;
}

Prompt make_auto_imported_prompt(std::string content, std::int64_t now_seconds) {
    Prompt p;
    p.id = fmt::format("auto-imported-{}", now_seconds);
    p.name =
        fmt::format("Auto-imported Prompt {:%Y-%m-%d %H:%M}", fmt::localtime(static_cast<std::time_t>(now_seconds)));
    p.content = std::move(content);
    p.description = "Automatically imported on first launch";
    p.enabled = true;
    p.created_at = now_seconds;
    p.updated_at = now_seconds;
    return p;
}

bool import_prompt_file(PromptRoot& prompts, AppType app, const std::filesystem::path& file) {
    const std::string shown = config::path_to_text(file);
    if (!config::metadata_readable(file)) {
        prompts_logger()->debug("提示词文件不存在，跳过自动导入: {}", shown);
        return false;
    }
    auto text = config::read_utf8_file(file);
    if (!text) {
        const auto* io = std::get_if<IoError>(&text.error().cause());
        prompts_logger()->warn("读取提示词文件失败: {}, 错误: {}", shown, io ? io->text() : text.error().display());
        return false;
    }
    if (core::text::is_blank(*text)) {
        prompts_logger()->debug("提示词文件内容为空，跳过导入: {}", shown);
        return false;
    }
    prompts_logger()->info("发现提示词文件，自动导入: {}", shown);
    Prompt prompt = make_auto_imported_prompt(std::move(*text), now_seconds_or_zero());
    PromptConfig* section = prompts.section(app);
    if (!section) return false;
    std::string id = prompt.id;
    section->prompts.insert_or_assign(std::move(id), std::move(prompt));
    prompts_logger()->info("自动导入完成: {}", app_type_as_str(app));
    return true;
}

} // namespace quvix::services::legacy_config

namespace quvix::core::codec {

using services::legacy_config::CommonConfigSnippets;
using services::legacy_config::PromptConfig;
using services::legacy_config::PromptRoot;

namespace {

const RecordCodec<PromptConfig>& prompt_config_codec() {
    static const RecordCodec<PromptConfig> codec = [] {
        RecordCodec<PromptConfig> c("PromptConfig");
        c.defaulted("prompts", &PromptConfig::prompts);
        return c;
    }();
    return codec;
}

const RecordCodec<PromptRoot>& prompt_root_codec() {
    static const RecordCodec<PromptRoot> codec = [] {
        RecordCodec<PromptRoot> c("PromptRoot");
        const auto& keys = services::legacy_config::legacy_section_keys();
        for (std::size_t i = 0; i < keys.size() && i < std::size(services::legacy_config::kPromptSectionMembers); ++i)
            c.defaulted(keys[i].key, services::legacy_config::kPromptSectionMembers[i], PromptConfig{}, Omit::Never,
                        keys[i].older_keys);
        return c;
    }();
    return codec;
}

const RecordCodec<CommonConfigSnippets>& snippets_codec() {
    static const RecordCodec<CommonConfigSnippets> codec = [] {
        RecordCodec<CommonConfigSnippets> c("CommonConfigSnippets");
        const auto snippet_clients = clients::client_order(clients::ClientOrder::LegacyConfigSnippets);
        const auto& members = services::legacy_config::kSnippetMembers;
        for (std::size_t i = 0; i < snippet_clients.size() && i < std::size(members); ++i)
            c.optional(std::string(app_type_as_str(snippet_clients[i])), members[i], Omit::IfNone);
        return c;
    }();
    return codec;
}

} // namespace

ReadResult<PromptConfig> read_prompt_config(const Json& v) { return prompt_config_codec().read(v); }
Json write_prompt_config(const PromptConfig& c) { return prompt_config_codec().write(c); }
ReadResult<PromptRoot> read_prompt_root(const Json& v) { return prompt_root_codec().read(v); }
Json write_prompt_root(const PromptRoot& r) { return prompt_root_codec().write(r); }
ReadResult<CommonConfigSnippets> read_common_config_snippets(const Json& v) { return snippets_codec().read(v); }
Json write_common_config_snippets(const CommonConfigSnippets& s) { return snippets_codec().write(s); }

} // namespace quvix::core::codec
