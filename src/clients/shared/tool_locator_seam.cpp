#include "clients/shared/tool_locator_seam.h"

#include "core/text/unicode.h"
#include <mutex>

namespace quvix::clients::shared {

namespace {

// Function-local, so the services' load-time install finds them built whatever the order in
// which the objects are initialised.
std::mutex& tool_locator_seam_mutex() {
    static std::mutex m;
    return m;
}
ToolLocatorFn& tool_locator_seam_slot() {
    static ToolLocatorFn fn;
    return fn;
}

HostToolRefusalFn& host_tool_refusal_slot() {
    static HostToolRefusalFn fn;
    return fn;
}

} // namespace

void install_host_tool_refusal(HostToolRefusalFn fn) {
    std::lock_guard lock(tool_locator_seam_mutex());
    host_tool_refusal_slot() = std::move(fn);
}

std::optional<std::string> host_tool_refusal(std::string_view tool_id) {
    HostToolRefusalFn fn;
    {
        std::lock_guard lock(tool_locator_seam_mutex());
        fn = host_tool_refusal_slot();
    }
    if (!fn) return std::nullopt;
    return fn(tool_id);
}

void install_tool_locator(ToolLocatorFn fn) {
    std::lock_guard lock(tool_locator_seam_mutex());
    tool_locator_seam_slot() = std::move(fn);
}

std::optional<LocatedTool> locate_tool_through_seam(std::string_view tool_id) {
    ToolLocatorFn fn;
    {
        std::lock_guard lock(tool_locator_seam_mutex());
        fn = tool_locator_seam_slot();
    }
    if (!fn) return std::nullopt;
    return fn(tool_id);
}

void run_located_tool(platform::SpawnOptions& options, std::string_view tool_id) {
    auto located = locate_tool_through_seam(tool_id);
    if (!located) {
        options.program = core::text::path_from_text(std::string(tool_id));
        return;
    }
    options.program = std::move(located->program);
    options.env_set["PATH"] = std::move(located->path_value);
    std::erase(options.env_remove, std::string("PATH"));
}

} // namespace quvix::clients::shared
