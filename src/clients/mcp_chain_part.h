#pragma once
// What one client of the chained MCP write (mcode, Pi, Antigravity, Kimi Code, DeepSeek
// Harness, Oh My Pi, the Copilot CLI) is asked, and what it answers: the change of one server
// in, the planned changes of its files out. The chain runs every client's plan as one journaled
// operation with the database row as its commit.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "live/undoable_operation.h"
#include "records/mcp_skill.h"
#include "records/mcp_spec.h"

namespace quvix::clients {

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

// A process-wide lock of one client's MCP files. A holder that ends by an exception leaves the
// files in an unknown state, so the lock is marked and every later taker is refused.
class McpFileLock {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

      private:
        friend class McpFileLock;
        explicit Guard(McpFileLock& owner);
        McpFileLock* m_owner;
        int m_exceptions;
    };

    // "poisoned lock: another task failed inside" (the plain message) when marked.
    Result<Guard> acquire();
    bool poisoned() const { return m_poisoned.load(); }

  private:
    // Tests poison and mend the lock and ask whether someone holds it.
    friend struct McpFileLockTestAccess;

    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
};

AppError poisoned_lock_error();

} // namespace quvix::clients
