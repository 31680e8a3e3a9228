#pragma once
// A vendor's sign-in state as its client's module registers it at start: the manager its
// store was loaded into, behind the state's lock, and beside it the readers other areas ask
// it through (signed_in_accounts.h); and the store's last save at exit.

#include <memory>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "core/log/logging.h"
#include "core/result.h"

namespace quvix::clients::shared::signin {

// "initialized" is logged only for a manager that exists: the page reads a missing state as
// "sign-in not available", which is the truth then.
template <class State, class Readers, class Manager>
void manage_sign_in_state(app::Application& app, std::string_view manager_name,
                          Result<std::shared_ptr<Manager>> manager, Readers (*readers_of)(std::shared_ptr<State>)) {
    auto log = core::log::log_target("quvix_lib");
    if (!manager) {
        log->debug("○ {} not initialized: {}", manager_name, manager.error().display());
        return;
    }
    auto state = std::make_shared<State>(State{.manager = std::move(*manager)});
    app.manage(std::make_shared<Readers>(readers_of(state)));
    app.manage(std::move(state));
    log->info("✓ {} initialized", manager_name);
}

// A store whose last save failed (a refresh's rotated token then lives only in memory) gets
// one more try.
template <class State> void save_sign_in_store_at_exit(app::Application& app) {
    if (auto* state = app.try_state<State>(); state && state->manager) state->manager->flush_pending_save();
}

} // namespace quvix::clients::shared::signin
