#include "clients/copilot/tool_facts.h"

#include <algorithm>

#include <cctype>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/application.h"
#include "clients/copilot/copilot_live.h"
#include "clients/copilot/launch.h"
#include "clients/predicates.h"
#include "clients/shared/signin/signed_in_accounts.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "records/app_type.h"

namespace quvix::clients::copilot {

namespace {

constexpr HomebrewOwner kCopilotBrewOwners[] = {{"/Caskroom/", "copilot-cli"}};

// The editor extension's shim answers to the same name without being the CLI; `lower_slashes`
// is the path in lower case with forward slashes.
bool is_editor_shim(std::string_view lower_slashes) {
    return lower_slashes.find("/copilot-shim/") != std::string_view::npos;
}

// The plain facts of its tool.
constexpr ToolRow kCopilotToolRow{
    .display_name = "GitHub Copilot CLI",
    .npm_package = "@github/copilot",
    .homebrew_owners = kCopilotBrewOwners,
    .skip_approvals_flag = "--allow-all",
};

class CopilotToolFacts final : public ToolFacts {
  public:
    CopilotToolFacts() : ToolFacts(app_tool_id(AppType::Copilot), kCopilotToolRow) {}
    // The CLI's own launch profile: the user's GitHub sign-in for an official card (its model
    // and effort kept), else the provider's own model, which must already be in the CLI's
    // providers file. Values travel as variables and plain arguments.
    std::optional<std::expected<ProviderLaunch, std::string>>
    build_provider_launch(const Provider& provider, const std::filesystem::path& folder,
                          bool /*own_folder*/) const override {
        (void)folder;
        auto plan = load_copilot_launch_profile(provider);
        if (!plan) return std::unexpected(plan.error().display());
        ProviderLaunch launch{"copilot",
                              {},
                              plan->envChanges,
                              plan->byo ? "Starting GitHub Copilot CLI with this provider's model"
                                        : "Starting GitHub Copilot CLI with your GitHub sign-in"};
        if (plan->model) {
            if (copilot_model_has_control(*plan->model))
                return std::unexpected(fmt::format("「{}」的模型名里有换行等控制字符，不能用来启动", *plan->model));
            launch.args.push_back("--model=" + *plan->model);
        }
        if (plan->reasoningEffort) launch.args.push_back("--reasoning-effort=" + *plan->reasoningEffort);
        return launch;
    }
    // A GitHub sign-in card bound to a stored account runs the CLI as that account; a card
    // with its own model provider, or one bound to no account, uses the CLI's own sign-in.
    Result<std::vector<std::pair<std::string, std::optional<std::string>>>>
    launch_sign_in_env(app::Application& app, const Provider& provider) const override {
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        if (!::quvix::clients::is_official_or_without_provider_block(provider) || !provider.meta) return env;
        auto account = provider.meta->bound_account_id("github_copilot");
        if (!account || core::text::is_blank(*account)) return env;
        std::optional<std::pair<std::string, std::string>> credentials;
        if (auto* readers = app.try_state<shared::signin::CopilotAccountReaders>();
            readers && readers->github_credentials)
            credentials = readers->github_credentials(*account);
        if (!credentials)
            return AppError::localized(
                "copilot.account.bound_missing",
                fmt::format("「{}」绑定的 GitHub 账号不在授权中心里：请先在授权中心添加它，或编辑这张卡改选账号",
                            provider.name),
                fmt::format("The GitHub account bound to \"{}\" is not in the Auth Center. Add it there, or edit the "
                            "card to choose another account.",
                            provider.name));
        env.emplace_back("COPILOT_GITHUB_TOKEN", credentials->first);
        env.emplace_back("COPILOT_GH_HOST", credentials->second);
        return env;
    }
    std::optional<std::expected<TerminalLaunchPlan, std::string>>
    windows_provider_plan(const Provider& provider, const TempFileNamer&) const override {
        return build_copilot_launch(provider);
    }
    bool accepts_located(const std::filesystem::path& path) const override {
        std::string text = core::text::ascii_lower(core::text::path_to_utf8(path));
        std::replace(text.begin(), text.end(), '\\', '/');
        return !is_editor_shim(text);
    }
    std::optional<std::string> accept_windows_located(const WindowsFoundFile& file) const override {
        if (is_editor_shim(file.lower_slashes())) return std::nullopt;
        return std::string(file.path());
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const CopilotToolFacts facts;
    return facts;
}

} // namespace quvix::clients::copilot
