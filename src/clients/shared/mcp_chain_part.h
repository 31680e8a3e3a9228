#pragma once
// What one client of the chained MCP write (mcode, Pi, Antigravity, Kimi Code, DeepSeek
// Harness, Oh My Pi, the Copilot CLI) is asked, and what it answers: the change of one server
// in, the planned changes of its files out. The chain runs every client's plan as one journaled
// operation with the database row as its commit.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/shared/mcp_json_file.h"
#include "core/codec/json.h"
#include "live/undoable_operation.h"
#include "records/mcp_skill.h"

namespace quvix::clients::shared {

struct McpChainChange {
    std::string id;
    McpWriteMode mode = McpWriteMode::Enable;
    // The spec to write (Enable; Oh My Pi gets it for Disable too).
    std::optional<Json> spec;
    // Oh My Pi: the server definition the application wrote before, to tell its entry from one changed by hand.
    std::optional<Json> expected_spec;
    // A delete of a server the client never had: only the application's own side files change
    // (the Copilot CLI's saved options).
    bool side_files_only = false;
    // The stored servers (Pi's name rule when a server is switched on for it).
    const std::vector<std::pair<std::string, McpServer>>* stored = nullptr;
};

struct McpChainPart {
    std::vector<live::UndoableFileGroup> groups;
    // What the client holds until the whole write is over (DeepSeek Harness's lock files).
    std::vector<std::shared_ptr<void>> held;
};

// A single-file plan from a function of the file's current bytes.
live::UndoableFileGroup
single_file_group(std::filesystem::path path,
                  std::function<Result<std::optional<std::string>>(const std::optional<std::string>& current)> plan);

} // namespace quvix::clients::shared
