#include "commands/deeplink.h"

#include <variant>

#include <spdlog/spdlog.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "core/codec/variants.h"
#include "core/log/logging.h"
#include "network/redact.h"
#include "services/deeplink/icon_fetch.h"
#include "services/deeplink/link_imports.h"
#include "services/deeplink/link_parser.h"
#include "services/deeplink/provider_link.h"

namespace quvix::commands {
namespace {

namespace svc_link = services::deeplink;

std::shared_ptr<spdlog::logger> deeplink_command_log() {
    return core::log::log_target("quvix_lib::commands::deeplink");
}

// The answers of the unified import, tagged by "type": {"type":"provider","id":…},
// {"type":"mcp","importedCount":…,"importedIds":[…],"failed":[{"id":…,"error":…}]},
// {"type":"prompt","id":…} and {"type":"skill","key":…}.
struct ProviderAnswer {
    std::string id;
};
struct McpAnswer {
    std::uint64_t importedCount = 0;
    std::vector<std::string> importedIds;
    std::vector<svc_link::DeepLinkImportFailure> failed;
};
struct PromptAnswer {
    std::string id;
};
struct SkillAnswer {
    std::string key;
};
using UnifiedAnswer = std::variant<ProviderAnswer, McpAnswer, PromptAnswer, SkillAnswer>;

} // namespace
} // namespace quvix::commands

namespace quvix::core::codec {
template <> struct Codec<services::deeplink::DeepLinkImportFailure> {
    using Failure = services::deeplink::DeepLinkImportFailure;
    static const RecordCodec<Failure>& record() {
        static const RecordCodec<Failure> codec = [] {
            RecordCodec<Failure> c("DeepLinkImportFailure");
            c.required("id", &Failure::id).required("error", &Failure::error);
            return c;
        }();
        return codec;
    }
    static ReadResult<Failure> read(const Json& v) { return record().read(v); }
    static Json write(const Failure& f) { return record().write(f); }
};
} // namespace quvix::core::codec

namespace quvix::commands {
namespace {

const core::codec::TaggedEnumCodec<UnifiedAnswer>& unified_answer_codec() {
    static const core::codec::TaggedEnumCodec<UnifiedAnswer> codec = [] {
        core::codec::TaggedEnumCodec<UnifiedAnswer> c("UnifiedImportAnswer", "type");
        core::codec::RecordCodec<ProviderAnswer> provider("UnifiedImportAnswer::Provider");
        provider.struct_variant().required("id", &ProviderAnswer::id);
        core::codec::RecordCodec<McpAnswer> mcp("UnifiedImportAnswer::Mcp");
        mcp.struct_variant()
            .required("importedCount", &McpAnswer::importedCount)
            .required("importedIds", &McpAnswer::importedIds)
            .required("failed", &McpAnswer::failed);
        core::codec::RecordCodec<PromptAnswer> prompt("UnifiedImportAnswer::Prompt");
        prompt.struct_variant().required("id", &PromptAnswer::id);
        core::codec::RecordCodec<SkillAnswer> skill("UnifiedImportAnswer::Skill");
        skill.struct_variant().required("key", &SkillAnswer::key);
        c.variant("provider", std::move(provider))
            .variant("mcp", std::move(mcp))
            .variant("prompt", std::move(prompt))
            .variant("skill", std::move(skill));
        return c;
    }();
    return codec;
}

Json mcp_outcome_json(svc_link::McpImportOutcome outcome) {
    return unified_answer_codec().write(McpAnswer{static_cast<std::uint64_t>(outcome.importedCount),
                                                  std::move(outcome.importedIds), std::move(outcome.failed)});
}

// The provider-only import: the bare id, the work on the blocking pool.
app::CommandOutcome import_provider_link(app::CommandContext& ctx) {
    auto request = ctx.args().get<svc_link::DeepLinkImportRequest>("request");
    if (!request) return app::fail_with(request.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return app::fail_with(app::database_not_open());
    deeplink_command_log()->info("Importing provider from deep link: {} for app {}",
                                 network::debug_optional_text(request->name),
                                 network::debug_optional_text(request->app));
    // A job that ends without a result answers as a failed database task, with what it said.
    return app::run_blocking_command(ctx.app, "数据库任务失败: ", [&]() -> app::CommandOutcome {
        auto id = svc_link::import_provider_from_deeplink(*state, std::move(*request));
        if (!id) return app::fail_with(id.error());
        deeplink_command_log()->info("Successfully imported provider with ID: {}", *id);
        return Json(*id);
    });
}

// The importer the request's kind names; the summary's "type" first.
app::CommandOutcome import_unified(app::CommandContext& ctx) {
    auto request = ctx.args().get<svc_link::DeepLinkImportRequest>("request");
    if (!request) return app::fail_with(request.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return app::fail_with(app::database_not_open());
    const std::string resource = request->resource;
    deeplink_command_log()->info("Importing {} resource from deep link", resource);
    if (resource == "mcp") {
        auto outcome = svc_link::import_mcp_servers_from_deeplink(*state, std::move(*request));
        if (!outcome) return app::fail_with(outcome.error());
        return mcp_outcome_json(std::move(*outcome));
    }
    if (resource == "prompt") {
        auto id = svc_link::import_prompt_from_deeplink(*state, std::move(*request));
        if (!id) return app::fail_with(id.error());
        return unified_answer_codec().write(PromptAnswer{std::move(*id)});
    }
    if (resource == "skill") {
        auto key = svc_link::import_skill_repo_from_deeplink(*state, std::move(*request));
        if (!key) return app::fail_with(key.error());
        return unified_answer_codec().write(SkillAnswer{std::move(*key)});
    }
    if (resource == "provider") {
        auto id = svc_link::import_provider_from_deeplink(*state, std::move(*request));
        if (!id) return app::fail_with(id.error());
        return unified_answer_codec().write(ProviderAnswer{std::move(*id)});
    }
    return app::fail_with(AppError::message(fmt::format("Unsupported resource type: {}", resource)));
}

} // namespace

void register_deeplink_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{
        "parse_deeplink", app::CommandKind::InPlace, app::CommandInput::Read, [](app::CommandContext& ctx) {
            auto url = ctx.args().get<std::string>("url");
            if (!url) return app::fail_with(url.error());
            deeplink_command_log()->info("Parsing deep link URL: {}", network::redact_url_for_log(*url, {}));
            return app::to_outcome(svc_link::parse_incoming_deeplink(*url));
        }});
    // A download never fails: the page only learns whether there is an icon, and the reason
    // goes to the log. A call without a text `url` is refused like that of any other command.
    table.add(app::CommandEntry{"fetch_deeplink_icon", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) {
                                    auto url = ctx.args().get<std::string>("url");
                                    if (!url) return app::fail_with(url.error());
                                    svc_link::IconFetchEnvironment env;
                                    // The lookup blocks: it runs on the blocking pool, the
                                    // download itself on this task.
                                    env.run_blocking = [&app = ctx.app](std::function<void()> lookup) {
                                        app.blocking().post(std::move(lookup));
                                    };
                                    auto icon = svc_link::fetch_deeplink_icon(*url, env);
                                    return app::CommandOutcome(icon ? Json(*icon) : Json(nullptr));
                                }});
    table.add(app::CommandEntry{
        "merge_deeplink_config", app::CommandKind::InPlace, app::CommandInput::Read, [](app::CommandContext& ctx) {
            auto request = ctx.args().get<svc_link::DeepLinkImportRequest>("request");
            if (!request) return app::fail_with(request.error());
            deeplink_command_log()->info("Merging config for deep link request: {}",
                                         network::debug_optional_text(request->name));
            auto merged = svc_link::merge_embedded_config(*request);
            if (!merged) return app::fail_with(merged.error());
            return app::CommandOutcome(core::codec::Codec<svc_link::DeepLinkImportRequest>::write(*merged));
        }});
    table.add(app::CommandEntry{"import_from_deeplink", app::CommandKind::Task, app::CommandInput::Read,
                                import_provider_link});
    table.add(app::CommandEntry{"import_from_deeplink_unified", app::CommandKind::Task, app::CommandInput::Read,
                                import_unified});
}

} // namespace quvix::commands
