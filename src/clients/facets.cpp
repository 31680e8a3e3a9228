#include "clients/client.h"

#include "clients/shared/module_support.h"

namespace quvix::clients {

Result<McpChainPart> McpTarget::plan_mcp_chain_change(const McpChainChange&) const {
    return AppError::message("MCP servers of a direct client are not written by the chained MCP write");
}

Result<std::unique_ptr<LockedPromptFile>> PromptTarget::lock_prompt_file() const {
    return AppError::message("This client's prompt file has no revision check");
}

namespace {

class RefusedPromptFile final : public PromptTarget {
  public:
    Result<std::filesystem::path> prompt_file_path() const override { return shared::prompts_unsupported_error(); }
    Result<std::unique_ptr<LockedPromptFile>> lock_prompt_file() const override {
        return shared::prompts_unsupported_error();
    }
    bool imported_on_first_start() const override { return false; }
};

} // namespace

// The reference is valid in either case: modules whose `prompt()` is null share one static object,
// so callers meet an error result and need no null check.
const PromptTarget& prompt_target_of(const ClientModule& module) {
    static const RefusedPromptFile refused;
    if (const PromptTarget* target = module.prompt()) return *target;
    return refused;
}

// Null means there is nothing to import, whereas a reset is refused with an error.
std::unique_ptr<PreparedUsageImport> UsageImporter::prepare_session_usage(database::DatabaseHandle&) const {
    return nullptr;
}

Result<void> UsageImporter::reset_session_usage(database::DatabaseHandle&) const {
    return AppError::message("This client has no session usage to rebuild");
}

// A parse failure becomes an empty optional, and its error text is dropped.
std::optional<Json> SessionStore::session_reference_document(std::string_view bytes) const {
    auto parsed = parse_json(bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

} // namespace quvix::clients
