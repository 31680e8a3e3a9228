#pragma once
// A client's own steps in the application's start: assembly runs the start and calls each
// module's steps at its points, in registry order, so the start names no client. Each step
// logs its own outcome and never fails the start; a client without such a step leaves the
// hook as it is.

#include <cstddef>
#include <filesystem>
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

class StartupSteps {
  public:
    virtual ~StartupSteps() = default;

    // Right after the official providers are seeded (the maker-service upkeep of Codex).
    virtual void after_official_seeds(const app::AppState& state) const { (void)state; }
    // On the blocking pool once the database is open; the start does not wait for it (the
    // history migrations of Codex, which take a while on a large session store).
    virtual void run_startup_migrations(database::DatabaseHandle& db) const { (void)db; }
    // The additive clients' own providers; none: the client has no such import.
    virtual std::optional<OwnProvidersImport> own_providers_import() const { return std::nullopt; }
    // Files of the client that become the current provider of a category that has none yet
    // (OpenCode's OMO files).
    virtual void import_category_files(const app::AppState& state) const { (void)state; }
    // The managed states of the client's own sign-in that the commands are handed, registered
    // after the account managers set-up still builds itself; `data_dir` holds their stores.
    virtual void register_sign_in_states(app::Application& app, const app::AppState& state,
                                         const std::filesystem::path& data_dir) const {
        (void)app, (void)state, (void)data_dir;
    }
    // At the program's end, once the page's bridge has stopped: a sign-in store whose last save
    // failed (a refresh's rotated token then lives only in memory) gets one more try.
    virtual void save_sign_in_stores_at_exit(app::Application& app) const { (void)app; }
    // On the blocking pool after the live engine's own recovery: what an interrupted run of the
    // client's own switch left is finished or undone (Claude's official sign-in swap, then its
    // saved accounts' shared layers).
    virtual void recover_in_background(database::DatabaseHandle& db) const { (void)db; }
    // The start-up maintenance pass, before the common configuration snippets are looked at
    // (credentials an older version leaked into Gemini's common configuration).
    virtual void first_repairs(const app::AppState& state) const { (void)state; }
    // The same pass, after the clients of the retired local proxy were pointed at their
    // providers again (the old Antigravity launcher).
    virtual void later_repairs(const app::AppState& state) const { (void)state; }
};

} // namespace quvix::clients
