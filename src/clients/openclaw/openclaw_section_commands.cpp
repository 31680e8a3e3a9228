/*
 * Exposes the settings sections of OpenClaw's configuration as get and set commands, plus a health
 * scan. Setters decode their argument before calling the section writer, so an argument that does
 * not decode never reaches it; they answer with the write outcome as JSON. The getters for env and
 * tools have a value on every success, while those for the default model, the catalogue and the
 * agents defaults answer null when the section is absent.
 */
#include "clients/openclaw/openclaw_section_commands.h"

#include "app/dispatch.h"
#include "clients/openclaw/openclaw_sections.h"

namespace quvix::clients::openclaw {

namespace {

app::CommandOutcome oc_sec_outcome(const Result<OpenClawWriteOutcome>& outcome) {
    if (!outcome) return app::fail_with(outcome.error());
    return write_outcome_to_json(*outcome);
}

// Three cases are told apart: a failed read or decode is an error, an absent section is null, and
// a present one is encoded by its codec. The first `*` opens the result, the second the optional.
template <class T> app::CommandOutcome oc_sec_optional(const Result<std::optional<T>>& value) {
    if (!value) return app::fail_with(value.error());
    if (!*value) return Json(nullptr);
    return core::codec::Codec<T>::write(**value);
}

// A set command: decode the argument `key` as a record, then hand it to `write`.
template <class T, class Write> app::CommandOutcome oc_sec_set(app::CommandContext& ctx, const char* key, Write write) {
    // `T` cannot be deduced from the arguments, so callers name it, and it selects the decoder;
    // `Write` is deduced from the function passed in.
    auto record = ctx.args().get<T>(key);
    if (!record) return app::fail_with(record.error());
    return oc_sec_outcome(write(*record));
}

} // namespace

void register_openclaw_section_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{
        "get_openclaw_env", app::CommandKind::InPlace, app::CommandInput::Read,
        [](app::CommandContext&) -> app::CommandOutcome { return app::to_outcome(get_openclaw_env()); }});
    table.add(app::CommandEntry{"set_openclaw_env", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    // The env section is held as plain JSON without a record type
                                    // of its own, so it is decoded by a reader that insists on an
                                    // object. `oc_sec_set` decodes by type and has no place for
                                    // such a reader.
                                    auto env = ctx.args().get_with("env", core::codec::read_openclaw_env_config);
                                    if (!env) return app::fail_with(env.error());
                                    return oc_sec_outcome(set_openclaw_env(*env));
                                }});
    table.add(app::CommandEntry{
        "get_openclaw_tools", app::CommandKind::InPlace, app::CommandInput::Read,
        [](app::CommandContext&) -> app::CommandOutcome { return app::to_outcome(get_openclaw_tools()); }});
    table.add(app::CommandEntry{
        "set_openclaw_tools", app::CommandKind::InPlace, app::CommandInput::Read,
        [](app::CommandContext& ctx) { return oc_sec_set<OpenClawToolsConfig>(ctx, "tools", set_openclaw_tools); }});
    table.add(app::CommandEntry{"get_openclaw_default_model", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) { return oc_sec_optional(read_openclaw_default_model()); }});
    table.add(app::CommandEntry{"set_openclaw_default_model", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) {
                                    return oc_sec_set<OpenClawDefaultModel>(ctx, "model", write_openclaw_default_model);
                                }});
    table.add(app::CommandEntry{"get_openclaw_model_catalog", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) { return oc_sec_optional(get_openclaw_model_catalog()); }});
    table.add(app::CommandEntry{"set_openclaw_model_catalog", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) {
                                    return oc_sec_set<OpenClawModelCatalog>(ctx, "catalog", set_openclaw_model_catalog);
                                }});
    table.add(app::CommandEntry{"get_openclaw_agents_defaults", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) { return oc_sec_optional(get_openclaw_agents_defaults()); }});
    table.add(app::CommandEntry{"set_openclaw_agents_defaults", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) {
                                    // This replaces the whole of `agents.defaults`, where the
                                    // default model and the catalogue also live. The argument must
                                    // therefore carry `model` and `models` for them to survive the
                                    // save.
                                    return oc_sec_set<OpenClawAgentsDefaults>(ctx, "defaults",
                                                                              set_openclaw_agents_defaults);
                                }});
    table.add(app::CommandEntry{"scan_openclaw_config_health", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    // A configuration that does not parse comes back as a warning
                                    // in the list, not as an error; a missing file gives an empty
                                    // array.
                                    auto warnings = scan_openclaw_config_health();
                                    if (!warnings) return app::fail_with(warnings.error());
                                    Json out = Json::array();
                                    for (const auto& w : *warnings) out.push_back(health_warning_to_json(w));
                                    return out;
                                }});
}

} // namespace quvix::clients::openclaw
