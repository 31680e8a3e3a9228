#include "commands/prompt.h"

#include "app/dispatch.h"
#include "commands/app_argument.h"
#include "config/paths.h"
#include "records/pi_prompt_file.h"
#include "records/prompt.h"
#include "services/prompt/prompt_import.h"
#include "services/prompt/prompt_service.h"

namespace quvix::commands {

namespace {

namespace svc_prompt = services::prompt;

// The prompt commands run their operation inside the command task itself: the work is a
// few small files and rows.
// Where an app's prompt file is: the full path and the form shown with "~" for the home.
struct PromptFileLocation {
    std::string path;
    std::string displayPath;
};

app::CommandOutcome prompt_no_state() { return std::unexpected(Json("应用状态不可用")); }

// The rows are keyed by id, so the keys are unique: they are appended in order rather than
// looked up one by one (the ordered object searches its keys linearly).
Json prompt_map_json(const svc_prompt::PromptList& prompts) {
    Json out = Json::object();
    auto& members = *out.get_ptr<Json::object_t*>();
    members.reserve(prompts.size());
    for (const auto& [id, p] : prompts) members.emplace_back(id, core::codec::write_prompt(p));
    return out;
}

app::CommandOutcome get_prompts_command(app::CommandContext& ctx) {
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return prompt_no_state();
    auto prompts = svc_prompt::list_prompts_for_app(*state, *app);
    if (!prompts) return app::fail_with(prompts.error());
    return prompt_map_json(*prompts);
}

app::CommandOutcome upsert_prompt_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto id = args.get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    auto prompt = args.get<Prompt>("prompt");
    if (!prompt) return app::fail_with(prompt.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return prompt_no_state();
    return app::to_outcome(svc_prompt::upsert_prompt_for_app(*state, *app, *id, *prompt));
}

// `delete_prompt` and `enable_prompt`: an app and a prompt id.
template <Result<void> (*Operation)(const app::AppState&, AppType, const std::string&)>
app::CommandOutcome prompt_id_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto id = args.get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return prompt_no_state();
    return app::to_outcome(Operation(*state, *app, *id));
}

app::CommandOutcome import_prompt_from_file_command(app::CommandContext& ctx) {
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return prompt_no_state();
    return app::to_outcome(svc_prompt::import_prompt_from_file_for_app(*state, *app));
}

app::CommandOutcome get_current_prompt_file_content_command(app::CommandContext& ctx) {
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto text = svc_prompt::read_current_prompt_file(*app);
    if (!text) return app::fail_with(text.error());
    if (!*text) return Json(nullptr);
    return Json(std::move(**text));
}

app::CommandOutcome get_prompt_file_location_command(app::CommandContext& ctx) {
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto path = svc_prompt::get_prompt_file_path(*app);
    if (!path) return app::fail_with(path.error());
    static const core::codec::RecordCodec<PromptFileLocation> codec = [] {
        core::codec::RecordCodec<PromptFileLocation> c("PromptFileLocation");
        c.required("path", &PromptFileLocation::path).required("displayPath", &PromptFileLocation::displayPath);
        return c;
    }();
    return codec.write(PromptFileLocation{config::path_to_text(*path), svc_prompt::format_home_relative_path(*path)});
}

} // namespace

void register_prompt_commands(app::CommandTable& table) {
    const std::pair<const char*, app::CommandBody> commands[] = {
        {"get_prompts", get_prompts_command},
        {"upsert_prompt", upsert_prompt_command},
        {"delete_prompt", prompt_id_command<svc_prompt::delete_prompt_for_app>},
        {"enable_prompt", prompt_id_command<svc_prompt::enable_prompt_for_app>},
        {"import_prompt_from_file", import_prompt_from_file_command},
        {"get_current_prompt_file_content", get_current_prompt_file_content_command},
        {"get_prompt_file_location", get_prompt_file_location_command},
    };
    for (const auto& [name, body] : commands)
        table.add(app::CommandEntry{name, app::CommandKind::Task, app::CommandInput::Read, body});
}

} // namespace quvix::commands
