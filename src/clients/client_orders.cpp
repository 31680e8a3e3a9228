#include "clients/client_orders.h"

#include <algorithm>

#include "clients/registry.h"

namespace quvix::clients {

namespace {

using A = AppType;

constexpr AppType kMcpImportOrder[] = {A::Claude, A::Codex, A::Gemini, A::Grokbuild, A::Opencode, A::Hermes, A::Mcode,
                                       A::Kimi,   A::Dsh,   A::Agy,    A::Pi,        A::Omp,      A::Copilot};
constexpr AppType kMcpChainWriteOrder[] = {A::Mcode, A::Pi, A::Agy, A::Kimi, A::Dsh, A::Omp, A::Copilot};
constexpr AppType kMcpChainDeleteOrder[] = {A::Mcode, A::Pi, A::Agy, A::Omp, A::Kimi, A::Dsh, A::Copilot};
constexpr AppType kMcpOtherSide[] = {A::Claude, A::Codex, A::Gemini, A::Opencode};
constexpr AppType kNativeSkillsOrder[] = {A::Mcode, A::Agy, A::Kimi, A::Dsh, A::Copilot};
constexpr AppType kGuardedSkillsOrder[] = {A::Pi, A::Mcode, A::Agy, A::Kimi, A::Dsh, A::Omp, A::Copilot};
constexpr AppType kSessionRegistryOrder[] = {A::Codex,   A::Claude,    A::Opencode, A::Openclaw, A::Gemini,
                                             A::Hermes,  A::Grokbuild, A::Pi,       A::Omp,      A::Mcode,
                                             A::Copilot, A::Kimi,      A::Dsh,      A::Agy};
constexpr AppType kUsageSyncOrder[] = {A::Claude, A::Codex, A::Gemini, A::Opencode, A::Grokbuild, A::Pi,
                                       A::Omp,    A::Mcode, A::Agy,    A::Kimi,     A::Copilot,   A::Dsh};

constexpr AppType kMcpLinkApps[] = {A::Claude, A::Codex, A::Gemini, A::Agy, A::Grokbuild, A::Opencode, A::Openclaw,
                                    A::Hermes, A::Pi,    A::Kimi,   A::Dsh, A::Mcode,     A::Omp,      A::Copilot};
constexpr AppType kPromptLinkApps[] = {A::Claude,   A::Codex,    A::Gemini, A::Agy, A::Copilot, A::Grokbuild,
                                       A::Opencode, A::Openclaw, A::Hermes, A::Pi,  A::Mcode};
constexpr AppType kModelRequiredLinkApps[] = {A::Pi, A::Dsh, A::Omp, A::Kimi, A::Mcode};
constexpr AppType kToolCatalogueOrder[] = {A::Claude,   A::Codex,  A::Gemini, A::Grokbuild, A::Opencode,
                                           A::Openclaw, A::Hermes, A::Pi,     A::Mcode,     A::Kimi,
                                           A::Dsh,      A::Agy,    A::Omp,    A::Copilot};
constexpr AppType kQuvixKeyApps[] = {A::Claude, A::Codex, A::Gemini, A::Grokbuild, A::Dsh};
constexpr AppType kQuvixGroupApps[] = {A::Claude,        A::Codex,    A::Gemini, A::Grokbuild,
                                       A::ClaudeDesktop, A::Opencode, A::Dsh};
constexpr AppType kLegacyConfigSections[] = {A::Claude,    A::ClaudeDesktop, A::Codex,    A::Gemini,
                                             A::Grokbuild, A::Opencode,      A::Openclaw, A::Hermes};
constexpr AppType kLegacyConfigSnippets[] = {A::Claude, A::Codex, A::Gemini, A::Opencode, A::Openclaw, A::Hermes};
constexpr AppType kQuvixGroupModelsMember[] = {A::Openclaw, A::Hermes, A::Pi, A::Mcode, A::Kimi};
constexpr AppType kQuvixGroupOwnRecords[] = {A::ClaudeDesktop, A::Opencode, A::Openclaw, A::Hermes, A::Pi,
                                             A::Mcode,         A::Dsh,      A::Kimi};
// Copilot, Codex and xAI first, each logging that its manager started, then the Antigravity
// and Claude account states; Kimi's sign-in joined later.
constexpr AppType kSignInStatesOrder[] = {A::Copilot, A::Codex, A::Grokbuild, A::Agy, A::Claude, A::Kimi};
constexpr AppType kLegacyConfigApps[] = {A::Claude,   A::ClaudeDesktop, A::Codex,  A::Gemini, A::Grokbuild,
                                         A::Opencode, A::Openclaw,      A::Hermes, A::Agy,    A::Copilot};

bool has_mcp_group(const ClientModule& module, McpFileGroup group) {
    return module.mcp() != nullptr && module.mcp()->mcp_file_group() == group;
}

bool has_skill_kind(const ClientModule& module, SkillDirKind kind) {
    return module.skills() != nullptr && module.skills()->skill_dir_kind() == kind;
}

bool in_written_order(ClientOrder order, AppType app) {
    const auto written = client_order(order);
    return std::find(written.begin(), written.end(), app) != written.end();
}

} // namespace

std::span<const AppType> client_order(ClientOrder order) {
    switch (order) {
    case ClientOrder::McpImport:
        return kMcpImportOrder;
    case ClientOrder::McpChainWrite:
        return kMcpChainWriteOrder;
    case ClientOrder::McpChainDelete:
        return kMcpChainDeleteOrder;
    case ClientOrder::McpOtherSide:
        return kMcpOtherSide;
    case ClientOrder::NativeSkills:
        return kNativeSkillsOrder;
    case ClientOrder::GuardedSkills:
        return kGuardedSkillsOrder;
    case ClientOrder::SessionRegistry:
        return kSessionRegistryOrder;
    case ClientOrder::UsageSync:
        return kUsageSyncOrder;
    case ClientOrder::McpLinkApps:
        return kMcpLinkApps;
    case ClientOrder::PromptLinkApps:
        return kPromptLinkApps;
    case ClientOrder::ModelRequiredLinkApps:
        return kModelRequiredLinkApps;
    case ClientOrder::ToolCatalogue:
        return kToolCatalogueOrder;
    case ClientOrder::QuvixKeyApps:
        return kQuvixKeyApps;
    case ClientOrder::QuvixGroupApps:
        return kQuvixGroupApps;
    case ClientOrder::LegacyConfigSections:
        return kLegacyConfigSections;
    case ClientOrder::LegacyConfigApps:
        return kLegacyConfigApps;
    case ClientOrder::LegacyConfigSnippets:
        return kLegacyConfigSnippets;
    case ClientOrder::QuvixGroupModelsMember:
        return kQuvixGroupModelsMember;
    case ClientOrder::SignInStates:
        return kSignInStatesOrder;
    case ClientOrder::QuvixGroupOwnRecords:
        return kQuvixGroupOwnRecords;
    }
    return {};
}

bool client_order_selects(ClientOrder order, const ClientModule& module) {
    switch (order) {
    case ClientOrder::McpImport:
        return module.mcp() != nullptr;
    case ClientOrder::McpChainWrite:
    case ClientOrder::McpChainDelete:
        return has_mcp_group(module, McpFileGroup::Chained);
    // A set the older file layout fixed: only Direct clients can be in it.
    case ClientOrder::McpOtherSide:
        return has_mcp_group(module, McpFileGroup::Direct) && in_written_order(order, module.app());
    case ClientOrder::NativeSkills:
        return has_skill_kind(module, SkillDirKind::Native);
    case ClientOrder::GuardedSkills:
        return has_skill_kind(module, SkillDirKind::Native) || has_skill_kind(module, SkillDirKind::NativeByPresence);
    case ClientOrder::SessionRegistry:
        return module.sessions() != nullptr;
    case ClientOrder::UsageSync:
        return module.usage() != nullptr;
    // Sets the link format fixed: a link may name only clients that can take what it brings.
    case ClientOrder::McpLinkApps:
        return in_written_order(order, module.app());
    case ClientOrder::PromptLinkApps:
        return module.prompt() != nullptr && in_written_order(order, module.app());
    case ClientOrder::ModelRequiredLinkApps:
        return module.provider_workflow() != nullptr && in_written_order(order, module.app());
    case ClientOrder::ToolCatalogue:
        return module.tool() != nullptr;
    case ClientOrder::QuvixKeyApps:
        return module.quvix_key_target() != nullptr;
    case ClientOrder::QuvixGroupApps:
        return module.quvix_group_target() != nullptr;
    // The clients of the older config file's time: its layout names them, whatever they take now.
    case ClientOrder::LegacyConfigSections:
    case ClientOrder::LegacyConfigApps:
    case ClientOrder::LegacyConfigSnippets:
        return in_written_order(order, module.app());
    // A set the group format fixed, among the clients without a group target.
    case ClientOrder::QuvixGroupModelsMember:
        return module.quvix_group_target() == nullptr && in_written_order(order, module.app());
    case ClientOrder::SignInStates:
        return module.startup_steps() != nullptr && module.startup_steps()->sign_in_states != nullptr;
    // A set the group format fixed.
    case ClientOrder::QuvixGroupOwnRecords:
        return in_written_order(order, module.app());
    }
    return false;
}

std::vector<const ClientModule*> modules_in(ClientOrder order) {
    std::vector<const ClientModule*> out;
    for (AppType app : client_order(order)) {
        const ClientModule& module = client_module(app);
        if (client_order_selects(order, module)) out.push_back(&module);
    }
    for (const ClientModule* module : all_client_modules())
        if (client_order_selects(order, *module) && !in_written_order(order, module->app())) out.push_back(module);
    return out;
}

} // namespace quvix::clients
