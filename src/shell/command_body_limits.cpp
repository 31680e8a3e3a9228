// The bodies the page's commands take: the few that carry a file's text or an upload have a
// large bound, a command that reads nothing a small one, and every other the ordinary bound.
#include "shell/command_body_limits.h"

#include <algorithm>
#include <array>

#include "app/dispatch.h"

namespace quvix::shell {

namespace {

// The page's calls whose bodies carry whole files: uploads in Base64 (a SQL dump and a skill
// archive of up to 32 MiB, reference images), the texts the editors save (a client's file may
// hold 32 MiB), exports the page hands over, and a provider saved from its editor with the
// client's whole configuration.
constexpr std::array<std::string_view, 18> kLargeBodyCommands = {
    "add_custom_icon",           "add_provider",
    "copy_text_to_clipboard",    "export_session_markdown",
    "import_config_from_file",   "install_skills_from_zip",
    "quvix_batch_image_request", "quvix_console_request",
    "quvix_generate_image",      "replace_pi_prompt_file",
    "set_hermes_memory",         "update_pi_provider_usage_script",
    "update_provider",           "upsert_pi_prompt_template",
    "upsert_universal_provider", "write_daily_memory_file",
    "write_workspace_file",      "set_openclaw_model_catalog",
};

} // namespace

std::size_t command_body_limit(const app::CommandEntry& entry) {
    if (entry.name == "upsert_prompt") return kPromptBodyBytes;
    if (std::find(kLargeBodyCommands.begin(), kLargeBodyCommands.end(), entry.name) != kLargeBodyCommands.end())
        return kLargeBodyBytes;
    if (entry.kind == app::CommandKind::Task && !entry.reads_invocation()) return kUnreadBodyBytes;
    return kOrdinaryBodyBytes;
}

std::span<const std::string_view> large_body_command_names() { return kLargeBodyCommands; }

std::size_t body_reservation(std::size_t bytes) {
    // A parse builds at most kMaxBodyValueBytes of values, and keeps the text's strings once
    // more; small bodies cannot build that much (a value takes at least two bytes of text).
    return 2 * bytes + std::min(kMaxBodyValueBytes, 80 * bytes);
}

} // namespace quvix::shell
