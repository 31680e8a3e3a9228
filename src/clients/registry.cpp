#include "clients/registry.h"

#include <array>

#include "clients/agy/module.h"
#include "clients/claude/module.h"
#include "clients/claude_desktop/module.h"
#include "clients/codex/module.h"
#include "clients/copilot/module.h"
#include "clients/dsh/module.h"
#include "clients/gemini/module.h"
#include "clients/grokbuild/module.h"
#include "clients/hermes/module.h"
#include "clients/kimi/module.h"
#include "clients/mcode/module.h"
#include "clients/omp/module.h"
#include "clients/openclaw/module.h"
#include "clients/opencode/module.h"
#include "clients/pi/module.h"

namespace quvix::clients {

namespace {

// Indexed by AppType: the registry test holds every entry to its own app.
const std::array<const ClientModule*, kAppTypeCount>& registry_table() {
    static const std::array<const ClientModule*, kAppTypeCount> table{{
        &claude_module(),
        &claude_desktop_module(),
        &codex_module(),
        &gemini_module(),
        &grokbuild_module(),
        &opencode_module(),
        &openclaw_module(),
        &hermes_module(),
        &pi_module(),
        &mcode_module(),
        &kimi_module(),
        &dsh_module(),
        &agy_module(),
        &omp_module(),
        &copilot_module(),
    }};
    return table;
}

} // namespace

const ClientModule& client_module(AppType app) { return *registry_table().at(static_cast<std::size_t>(app)); }

const std::vector<const ClientModule*>& all_client_modules() {
    static const std::vector<const ClientModule*> all(registry_table().begin(), registry_table().end());
    return all;
}

} // namespace quvix::clients
