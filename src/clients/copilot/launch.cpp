/*
 * Turns a provider card into the plan that starts the Copilot CLI in a Windows terminal.
 * build_copilot_launch first gets a profile from load_copilot_launch_profile, which either cuts a
 * card down to its model and effort or checks that the CLI already has the provider, then passes
 * the result to plan_copilot_launch. Banner, command and environment are filled from that profile.
 * Errors stay structured until build_copilot_launch flattens them to display text.
 */
#include "clients/copilot/launch.h"

#include <fmt/format.h>

#include "clients/predicates.h"
#include "core/error.h"

namespace quvix::clients::copilot {

// Bytes are compared as unsigned char, since a signed one would make each UTF-8 byte above 0x7F
// negative and match c <= 0x1F. So "é" (C3 A9) passes, while U+0085 (C2 85) is caught by the pair
// test.
bool copilot_model_has_control(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x1F || c == 0x7F) return true;
    // U+0080 to U+009F in UTF-8.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    return false;
}

Result<CopilotLaunchSettings> load_copilot_launch_profile(const Provider& provider) {
    const Json& settings = provider.settingsConfig;
    Json used = settings;
    if (::quvix::clients::is_official_or_without_provider_block(provider)) {
        // The sign-in keeps only the card's model choice and effort.
        used = Json::object();
        if (settings.is_object() && settings.contains("env") && settings["env"].is_object()) {
            // Any other variable in env, such as a base URL, is dropped here. An env without
            // COPILOT_MODEL becomes an empty object.
            Json env = Json::object();
            if (settings["env"].contains("COPILOT_MODEL")) env["COPILOT_MODEL"] = settings["env"]["COPILOT_MODEL"];
            used["env"] = std::move(env);
        }
        if (settings.is_object() && settings.contains("reasoningEffort"))
            used["reasoningEffort"] = settings["reasoningEffort"];
    } else {
        auto exists = copilot_provider_exists(provider.id);
        if (!exists) return std::unexpected(std::move(exists).error());
        if (!*exists)
            return AppError::localized(
                "copilot.launch.not_added",
                fmt::format("「{}」还没有添加到 GitHub Copilot CLI：先点「添加」再打开终端", provider.name),
                fmt::format("\"{}\" has not been added to GitHub Copilot CLI yet. Add it first, then open a terminal",
                            provider.name));
    }
    return plan_copilot_launch(provider.id, used);
}

std::expected<TerminalLaunchPlan, std::string> build_copilot_launch(const Provider& provider) {
    auto profile = load_copilot_launch_profile(provider);
    if (!profile) return std::unexpected(profile.error().display());
    TerminalLaunchPlan plan;
    plan.env = std::move(profile->envChanges);
    plan.program = "copilot";
    plan.banner = profile->byo ? "Starting GitHub Copilot CLI with this provider's model"
                               : "Starting GitHub Copilot CLI with your GitHub sign-in";
    if (profile->model) {
        const std::string& model = *profile->model;
        if (copilot_model_has_control(model))
            return std::unexpected(fmt::format("「{}」的模型名里有换行等控制字符，不能用来启动", model));
        if (model.find_first_of("\"%^") != std::string::npos)
            return std::unexpected(fmt::format("「{}」的模型名里有 Windows 终端传不过去的字符（\" % ^）", model));
        // The model never enters the command text: "gpt-5" travels as the variable's value and cmd
        // expands it inside the quotes.
        plan.command = R"(call copilot "--model=%TANDRO_COPILOT_MODEL%")";
        plan.fixed_env.emplace_back("TANDRO_COPILOT_MODEL", model);
    } else {
        plan.command = "call copilot";
    }
    // The leading space lets this follow either command form, so "high" without a model gives
    // "call copilot --reasoning-effort=high".
    if (profile->reasoningEffort) plan.command += " --reasoning-effort=" + *profile->reasoningEffort;
    return plan;
}

} // namespace quvix::clients::copilot
