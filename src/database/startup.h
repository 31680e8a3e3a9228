#pragma once
// The database steps of start-up: refuse a file written by a newer build (leaving the
// start-up error for the web interface), then open, create and upgrade `quvix.db`,
// asking the user whether to retry when that fails.

#include <filesystem>
#include <functional>
#include <string>

#include "database/database.h"

namespace quvix::database {

enum class StartupOutcomeKind : std::uint8_t {
    Opened,        // the handle is ready
    VersionTooNew, // the start-up error is stored; set-up ends without opening
    ExitRequested, // the user chose to exit after a failure (exit status 1)
};

struct StartupOutcome {
    StartupOutcomeKind kind;
    SharedDatabase db; // set when Opened
};

// Shows the failure dialog for (database path, error text); true means "Retry".
using AskRetry = std::function<bool(const std::string& db_path, const std::string& error)>;

StartupOutcome open_database_at_startup(const std::filesystem::path& data_dir, const AskRetry& ask_retry);

} // namespace quvix::database
