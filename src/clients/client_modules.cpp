// The one place that names every client's module: the registry and everything below it know
// the clients only through the facets of these modules.
#include "clients/registry.h"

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

std::array<const ClientModule*, kAppTypeCount> built_in_client_modules() {
    return {{
        &claude::claude_module(),
        &claude_desktop::claude_desktop_module(),
        &codex::codex_module(),
        &gemini::gemini_module(),
        &grokbuild::grokbuild_module(),
        &opencode::opencode_module(),
        &openclaw::openclaw_module(),
        &hermes::hermes_module(),
        &pi::pi_module(),
        &mcode::mcode_module(),
        &kimi::kimi_module(),
        &dsh::dsh_module(),
        &agy::agy_module(),
        &omp::omp_module(),
        &copilot::copilot_module(),
    }};
}

} // namespace quvix::clients
