/*
 * Stores what a deep link asks for: MCP servers, a prompt or a skill repository. Each import first
 * checks the resource kind and the fields it needs, and opens the database only afterwards, so a
 * malformed link fails before anything is written. Text that arrives as Base64 goes through
 * decoded_utf8_parameter. Servers are saved one by one and their failures collected, while the
 * prompt and repository imports stop at the first error.
 */
#include "services/deeplink/link_imports.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/client_orders.h"
#include "clients/registry.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/prompts.h"
#include "database/dao/skills.h"
#include "services/deeplink/link_values.h"
#include "services/mcp/mcp_service.h"
#include "services/prompt/prompt_service.h"
#include "services/skill/repo.h"

namespace quvix::services::deeplink {
namespace {

AppError import_error(std::string message) { return AppError::invalid_input(std::move(message)); }

// Always returns at least one piece, and empty ones count: "a,,b" gives three and "owner/name/"
// gives three as well, which lets callers notice stray separators. The pieces are views into text,
// which must outlive them.
std::vector<std::string_view> split_keeping_empty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

// Which of the named clients take MCP servers: "grok" is Grok Build's older key; a client
// without an MCP file (OpenClaw) is accepted and left out.
Result<McpApps> mcp_link_flags(std::string_view apps) {
    McpApps flags;
    // Tracks whether a client that takes MCP servers was named, which is not the same as the list
    // being non-empty.
    bool any = false;
    for (std::string_view item : split_keeping_empty(apps, ',')) {
        item = core::text::trim_white_space(item);
        std::optional<AppType> app;
        if (item == "grok") {
            if (auto older = parse_app_type(item)) app = *older;
        } else {
            for (AppType candidate : clients::client_order(clients::ClientOrder::McpLinkApps))
                if (app_type_as_str(candidate) == item) app = candidate;
        }
        // One unknown name refuses the whole list, so a misspelt client is reported instead of
        // silently left out.
        if (!app) return import_error(fmt::format("Invalid app in 'apps': {}", item));
        const clients::ClientModule* target = &clients::client_module(*app);
        // Skipping without setting any means that a list made up only of such clients ends in the
        // error below the loop.
        if (!target->mcp()) {
            core::log::log_target("quvix_lib::deeplink::mcp")
                ->debug("{} doesn't support MCP, ignoring in apps parameter", target->log_name());
            continue;
        }
        mcp_apps_set_enabled(flags, target->app(), true);
        any = true;
    }
    if (!any) return import_error("At least one app must be specified in 'apps'");
    return flags;
}

// Base64 can decode to arbitrary bytes, so the result is checked before it is used as JSON or
// prompt text. parameter is passed to the decoder, label only names the field in this function's
// own error.
Result<std::string> decoded_utf8_parameter(std::string_view parameter, std::string_view text, const char* label) {
    std::string bytes = TRY(decode_deeplink_base64(parameter, text));
    if (auto bad = core::text::first_invalid_utf8(bytes))
        return import_error(
            fmt::format("Invalid UTF-8 in {}: {}", label, core::text::describe_invalid_utf8(bytes, *bad)));
    return bytes;
}

// The stored flags with every client of the link switched on as well: flags are only ever
// added, so what the user switched on elsewhere stays on.
McpApps merge_mcp_apps(McpApps stored, const McpApps& link) {
    for (AppType app : mcp_apps_enabled_list(link)) mcp_apps_set_enabled(stored, app, true);
    return stored;
}

} // namespace

Result<McpImportOutcome> import_mcp_servers_from_deeplink(const app::AppState& state, DeepLinkImportRequest request) {
    auto log = core::log::log_target("quvix_lib::deeplink::mcp");
    if (request.resource != "mcp")
        return import_error(fmt::format("Expected mcp resource, got '{}'", request.resource));
    if (!request.apps) return import_error("Missing 'apps' parameter for MCP");
    // Read before the config, so an unusable client list is reported first, whatever the config
    // holds.
    const McpApps link_flags = TRY(mcp_link_flags(*request.apps));
    if (!request.config) return import_error("Missing 'config' parameter for MCP");
    const std::string text = TRY(decoded_utf8_parameter("config", *request.config, "config"));
    auto parsed = parse_json(text);
    if (!parsed) return import_error(fmt::format("Invalid JSON in MCP config: {}", parsed.error().text()));
    Json document = std::move(*parsed);
    if (!document.is_object() || !document.contains("mcpServers") || !document["mcpServers"].is_object())
        return import_error("MCP config must contain 'mcpServers' object");
    // Refers into document, which therefore has to stay alive and unchanged until the loop is
    // done.
    const Json& servers = document["mcpServers"];
    if (servers.empty()) return import_error("No MCP servers found in config");

    database::DatabaseHandle& db = *TRY(app::require_database(state));
    // Read once before the loop and used only to tell known ids from new ones.
    const auto stored = TRY(database::dao::query_all_mcp_servers(db));
    McpImportOutcome outcome;
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        const std::string& id = it.key();
        McpServer server;
        auto found = std::find_if(stored.begin(), stored.end(), [&](const auto& row) { return row.first == id; });
        if (found != stored.end()) {
            log->info("MCP server '{}' already exists, merging apps only", id);
            // A known id keeps its stored definition, name and tags; the definition in the link is
            // ignored. Only the client flags grow: stored for client A and linked for client B,
            // the server ends up enabled for both.
            server = found->second;
            server.apps = merge_mcp_apps(server.apps, link_flags);
        } else {
            log->info("Creating new MCP server: {}", id);
            server.id = id;
            // The link supplies no separate display name, so the id serves as both.
            server.name = id;
            server.server = it.value();
            server.apps = link_flags;
            server.tags = {"imported"};
        }
        // Each server is saved on its own: a failure neither stops the loop nor undoes earlier
        // saves. The function returns success even if every save failed, so callers must look at
        // outcome.failed.
        if (auto saved = mcp::upsert_managed_mcp_server(db, server); saved) {
            outcome.importedIds.push_back(id);
            log->info("Successfully imported/updated MCP server: {}", id);
        } else {
            log->warn("Failed to import MCP server '{}': {}", id, saved.error().display());
            outcome.failed.push_back({id, saved.error().display()});
        }
    }
    // Derived from the list after the loop, so the count and the ids cannot disagree.
    outcome.importedCount = outcome.importedIds.size();
    return outcome;
}

Result<std::string> import_prompt_from_deeplink(const app::AppState& state, DeepLinkImportRequest request) {
    if (request.resource != "prompt")
        return import_error(fmt::format("Expected prompt resource, got '{}'", request.resource));
    if (!request.app) return import_error("Missing 'app' field for prompt");
    if (!request.name) return import_error("Missing 'name' field for prompt");
    // An unknown client fails here, before the content is decoded or the database opened.
    auto app = parse_app_type(*request.app);
    if (!app) return import_error(fmt::format("Invalid app type: {}", *request.app));
    if (!request.content) return import_error("Missing 'content' field for prompt");
    std::string content = TRY(decoded_utf8_parameter("content", *request.content, "content"));
    // Every import is a prompt of its own: the same link confirmed twice within one millisecond
    // would otherwise be given the first one's id and replace it, so the time moves on until the
    // id is free.
    database::DatabaseHandle& db = *TRY(app::require_database(state));
    // Only this client's prompts are compared, so the id is made unique among those and not across
    // clients.
    const auto stored = TRY(database::dao::query_prompts_of_app(db, app_type_as_str(*app)));
    const std::string stem = compact_link_name(*request.name);
    std::int64_t now = link_now_millis();
    // If "notes-1700000000000" is taken, the loop tries "notes-1700000000001" and so on. It works
    // on the list read above, so each try costs no query.
    const auto taken = [&](const std::string& id) {
        return std::any_of(stored.begin(), stored.end(), [&](const auto& row) { return row.first == id; });
    };
    while (taken(fmt::format("{}-{}", stem, now))) ++now;
    Prompt prompt;
    // Built from now after the loop has moved it, so this is the id that was found free.
    prompt.id = fmt::format("{}-{}", stem, now);
    prompt.name = *request.name;
    prompt.content = std::move(content);
    prompt.description = request.description;
    // The id keeps the millisecond, but a prompt's times are seconds, as every other prompt's:
    // milliseconds there would sort it after all others and date it tens of thousands of years on.
    prompt.created_at = now / 1000;
    // Integer division drops the milliseconds: 1700000000001 becomes 1700000000. A new prompt
    // starts with both times equal.
    prompt.updated_at = now / 1000;
    // Must come before enabling, which refers to the prompt by its id.
    TRY_VOID(prompt::upsert_prompt_for_app(state, *app, prompt.id, prompt));
    auto log = core::log::log_target("quvix_lib::deeplink::prompt");
    // A link that says nothing about enabling leaves the prompt disabled. If enabling fails, the
    // error is returned although the prompt is already stored.
    if (request.enabled.value_or(false)) {
        TRY_VOID(prompt::enable_prompt_for_app(state, *app, prompt.id));
        log->info("Successfully imported and enabled prompt '{}' for {}", prompt.id, *request.app);
    } else {
        log->info("Successfully imported prompt '{}' for {} (disabled)", prompt.id, *request.app);
    }
    return prompt.id;
}

Result<std::string> import_skill_repo_from_deeplink(const app::AppState& state, DeepLinkImportRequest request) {
    if (request.resource != "skill")
        return import_error(fmt::format("Expected skill resource, got '{}'", request.resource));
    if (!request.repo) return import_error("Missing 'repo' field for skill");
    const auto pieces = split_keeping_empty(*request.repo, '/');
    // The split keeps empty pieces, so "a/b/c" and "a/b/" are refused here. "/b" does have two
    // pieces and goes on to the reference check with an empty owner.
    if (pieces.size() != 2)
        return import_error(fmt::format("Invalid repo format: expected 'owner/name', got '{}'", *request.repo));
    database::dao::SkillRepo repo;
    repo.owner = std::string(pieces[0]);
    repo.name = std::string(pieces[1]);
    repo.branch = request.branch.value_or("main");
    // Unlike a prompt, a repository is enabled unless the link says otherwise.
    repo.enabled = request.enabled.value_or(true);
    // Runs after the defaults are filled in, so the branch that is checked is the one that gets
    // stored.
    if (!skill::validate_skill_repo_ref(repo.owner, repo.name, repo.branch))
        return import_error(
            fmt::format("Invalid skill repository reference: '{}/{}' branch '{}'", repo.owner, repo.name, repo.branch));
    database::DatabaseHandle& db = *TRY(app::require_database(state));
    TRY_VOID(database::dao::upsert_skill_repo_row(db, repo));
    core::log::log_target("quvix_lib::deeplink::skill")
        ->info("Successfully added skill repo '{}/{}'", repo.owner, repo.name);
    return repo.owner + "/" + repo.name;
}

} // namespace quvix::services::deeplink
