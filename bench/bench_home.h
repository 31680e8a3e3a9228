#pragma once
// A throwaway home with an open database and the whole command table, for benchmarks that
// drive commands through the dispatcher as the page does.

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "settings/store.h"

namespace quvix::bench {

class BenchHome {
  public:
    // `name` tells the temporary folders of different benchmarks apart.
    explicit BenchHome(const std::string& name) {
        std::string pattern = "/tmp/quvix-bench-" + name + "-XXXXXX";
        m_home = mkdtemp(pattern.data());
        setenv("QUVIX_TEST_HOME", m_home.c_str(), 1);
        (void)settings::reload_settings_from_disk();
        auto db = database::open_main_database(m_home / ".quvix");
        if (db) m_state->db = *db;
        m_app.manage(m_state);
    }
    ~BenchHome() {
        m_state->db.reset();
        unsetenv("QUVIX_TEST_HOME");
        std::filesystem::remove_all(m_home);
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

    bool ready() const { return m_state->db != nullptr; }
    const std::filesystem::path& home() const { return m_home; }
    database::DatabaseHandle& db() { return *m_state->db; }
    app::Application& app() { return m_app; }

    // Dispatches one command and waits for its answer; false when it failed or was unknown.
    bool call(const std::string& name, const Json& args) {
        std::promise<bool> answered;
        auto result = answered.get_future();
        app::CommandInvocation inv;
        inv.name = name;
        inv.payload = Payload::from_json(args);
        inv.responder = std::make_shared<app::CommandResponder>([&](bool ok, Json) { answered.set_value(ok); });
        if (!app::dispatch_command(m_table, m_app, std::move(inv))) return false;
        return result.get();
    }

  private:
    std::filesystem::path m_home;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 1, 1};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state = std::make_shared<app::AppState>();
};

} // namespace quvix::bench
