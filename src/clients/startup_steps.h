#pragma once
// A client's own steps in the application's start, as one record of the client: assembly runs
// the start and calls each module's steps at its points, in registry order, so the start names
// no client. Each step logs its own outcome and never fails the start; a step the client does
// not name is skipped. The steps themselves live in the client's folder; the module lists them.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app_state.h"
#include "core/result.h"

namespace quvix::app {
class Application;
}
namespace quvix::database {
class DatabaseHandle;
}

namespace quvix::clients {

// The copy of the providers the user added by hand to the client's own files into the
// catalogue; assembly runs it and logs its count.
struct OwnProvidersImport {
    std::string_view client; // as the start-up log names it ("Oh My Pi")
    std::string_view source; // where the providers are read: "live" or "native" files
    Result<std::size_t> (*run)(const app::AppState&);
};

// The steps, each null where the client has none; assembly calls them through the members
// below, which skip an empty step.
struct StartupSteps {
    // The parts of the application state the client provides, over the stores in `data_dir`,
    // before the state is registered (Codex's sign-in manager, which its live write is handed).
    void (*app_state_parts)(app::AppState& state, const std::filesystem::path& data_dir) = nullptr;
    // Right after the official providers are seeded (the maker-service upkeep of Codex).
    void (*after_seeds)(const app::AppState& state) = nullptr;
    // On the blocking pool once the database is open; the start does not wait for it (the
    // history migrations of Codex, which take a while on a large session store).
    void (*migrations)(database::DatabaseHandle& db) = nullptr;
    // The additive clients' own providers; none: the client has no such import.
    std::optional<OwnProvidersImport> own_providers = {};
    // Files of the client that become the current provider of a category that has none yet
    // (OpenCode's OMO files).
    void (*category_files)(const app::AppState& state) = nullptr;
    // The managed states of the client's own sign-in that the commands are handed, registered
    // after the account managers set-up still builds itself; `data_dir` holds their stores.
    void (*sign_in_states)(app::Application& app, const app::AppState& state,
                           const std::filesystem::path& data_dir) = nullptr;
    // At exit, once the pages are gone: a sign-in store whose last save failed (a refresh's
    // rotated token lives only in memory then) gets one more try.
    void (*sign_in_flush)(app::Application& app) = nullptr;
    // On the blocking pool after the live engine's own recovery: what an interrupted run of the
    // client's own switch left is finished or undone (Claude's official sign-in swap, then its
    // saved accounts' shared layers).
    void (*background_recovery)(database::DatabaseHandle& db) = nullptr;
    // The start-up maintenance pass, before the common configuration snippets are looked at
    // (credentials an older version leaked into Gemini's common configuration).
    void (*first_repair)(const app::AppState& state) = nullptr;
    // The same pass, after the clients of the retired local proxy were pointed at their
    // providers again (the old Antigravity launcher).
    void (*later_repair)(const app::AppState& state) = nullptr;

    void add_app_state_parts(app::AppState& state, const std::filesystem::path& data_dir) const {
        if (app_state_parts) app_state_parts(state, data_dir);
    }
    void after_official_seeds(const app::AppState& state) const {
        if (after_seeds) after_seeds(state);
    }
    void run_startup_migrations(database::DatabaseHandle& db) const {
        if (migrations) migrations(db);
    }
    std::optional<OwnProvidersImport> own_providers_import() const { return own_providers; }
    void import_category_files(const app::AppState& state) const {
        if (category_files) category_files(state);
    }
    void register_sign_in_states(app::Application& app, const app::AppState& state,
                                 const std::filesystem::path& data_dir) const {
        if (sign_in_states) sign_in_states(app, state, data_dir);
    }
    void flush_sign_in_states(app::Application& app) const {
        if (sign_in_flush) sign_in_flush(app);
    }
    void recover_in_background(database::DatabaseHandle& db) const {
        if (background_recovery) background_recovery(db);
    }
    void first_repairs(const app::AppState& state) const {
        if (first_repair) first_repair(state);
    }
    void later_repairs(const app::AppState& state) const {
        if (later_repair) later_repair(state);
    }
};

} // namespace quvix::clients
