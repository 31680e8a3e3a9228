#pragma once
// Locks that keep the tool installer from running two actions on one tool (or two actions at
// all) at the same time. Built once from the tool catalogue and never changed; names are the
// catalogue's tool ids, matched exactly (Grok Build is "grok", Claude Desktop has none).

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/fifo_mutex.h"

namespace quvix::services::tools {

class ToolActionRegistry {
  public:
    static const ToolActionRegistry& instance();

    // The single-holder lock of one tool; nullptr for a name outside the registry.
    std::mutex* target_lock(std::string_view name) const;
    // Takes the lock of every target, in order, without waiting. An unknown name or a lock
    // held by another action fails, and what was taken before is given back at once.
    std::expected<std::vector<std::unique_lock<std::mutex>>, std::string>
    acquire_tool_action_locks(const std::vector<std::string>& targets) const;
    // The lock shared by every action, handed to its waiters in the order they came: actions
    // the page starts together run in the order it asked, and none is overtaken for ever.
    app::FifoMutex& install_task_lock() const { return m_action_lock; }
    // Held by a running lifecycle job, taken after the tool locks: a request that finds it
    // held waits (reported as queued) until that job has returned.
    std::mutex& tool_lifecycle_write_lock() const { return m_lifecycle_write_lock; }

  private:
    ToolActionRegistry();
    struct Target {
        std::string name;
        std::unique_ptr<std::mutex> lock;
    };
    std::vector<Target> m_targets;
    mutable app::FifoMutex m_action_lock;
    mutable std::mutex m_lifecycle_write_lock;
};

} // namespace quvix::services::tools
