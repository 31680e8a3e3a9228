#pragma once
// The forms of MCP file that several clients share, built as McpRow values at compile time from
// the client's own functions, so that a module states its MCP file in one declaration:
//   .mcp = shared::direct_mcp_row<&codex::get_codex_config_toml_path,
//       &codex::upsert_codex_mcp_server, &codex::remove_codex_mcp_server, &codex::import_codex_mcp_servers>();

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "clients/mcp_target.h"
#include "clients/shared/mcp_json_file.h"

namespace quvix::clients::shared {

// The files a client's function names: one path, a path that may fail to resolve, or a list.
template <auto Files> Result<std::vector<std::filesystem::path>> mcp_files_of() {
    using Returned = std::remove_cvref_t<decltype(Files())>;
    if constexpr (std::is_same_v<Returned, std::filesystem::path>) {
        return std::vector<std::filesystem::path>{Files()};
    } else if constexpr (std::is_same_v<Returned, std::vector<std::filesystem::path>>) {
        return Files();
    } else {
        auto path = Files();
        if (!path) return std::unexpected(std::move(path).error());
        return std::vector<std::filesystem::path>{std::move(*path)};
    }
}

// The plan of a client whose one MCP file is rewritten as text from its current bytes. The
// client's planner takes the mode and the server's entry, or only the entry, which is then
// handed on for a switch-on alone (a server taken away is deleted).
template <auto File, auto PlanText> Result<McpChainPart> plan_mcp_text_change(const McpChainChange& change) {
    std::optional<Json> spec = change.spec;
    if constexpr (!std::is_invocable_v<decltype(PlanText), const std::optional<std::string>&, std::string_view,
                                       McpWriteMode, const std::optional<Json>&>) {
        if (change.mode != McpWriteMode::Enable) spec.reset();
    }
    McpChainPart part;
    part.groups.push_back(single_file_group(
        File(),
        [id = change.id, mode = change.mode,
         spec = std::move(spec)](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
            if constexpr (std::is_invocable_v<decltype(PlanText), const std::optional<std::string>&, std::string_view,
                                              McpWriteMode, const std::optional<Json>&>)
                return std::optional<std::string>(TRY(PlanText(current, id, mode, spec)));
            else
                return std::optional<std::string>(TRY(PlanText(current, id, spec)));
        }));
    return part;
}

// A client whose MCP file is written after the row, without roll-back, by its own writer. The
// file, writers and import are filled into `row`, which brings the client's rules.
template <auto File, auto Write, auto Remove, auto ImportInto> constexpr McpRow direct_mcp_row(McpRow row = {}) {
    row.group = McpFileGroup::Direct;
    row.files = &mcp_files_of<File>;
    row.write = Write;
    row.remove = Remove;
    row.import_into = ImportInto;
    return row;
}

// A client of the chained write with one MCP file under its own lock, planned as text; `row`
// brings the client's rules and the handling of its switched-off entries.
template <auto File, auto Lock, auto Sync, auto Import, auto PlanText>
constexpr McpRow chained_text_mcp_row(McpRow row = {}) {
    row.group = McpFileGroup::Chained;
    row.files = &mcp_files_of<File>;
    row.sync = Sync;
    row.import = Import;
    row.lock = Lock;
    row.plan = &plan_mcp_text_change<File, PlanText>;
    return row;
}

} // namespace quvix::clients::shared
