// The desktop-app manager's hot and start-up paths: the snapshot the page polls every
// second, begin plus end of an operation through the dispatcher, building the state with an
// empty data folder, recovering 100 journaled installs, and a settings save with its backup.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <random>

#include "app/application.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/desktop_app_manager_testing.h"
#include "services/desktop_app_manager/install_tx.h"

namespace {

namespace fs = std::filesystem;
namespace manager = quvix::services::desktop_app_manager;

// Gives one benchmark its own data folder. The manager's setup is process-wide, so it is reset on
// both sides of the run: before, so that nothing from an earlier benchmark remains, and after, so
// that the next one doesn't inherit a deleted folder.
struct ManagerBenchHome {
    ManagerBenchHome() {
        dir = fs::temp_directory_path() / ("quvix-desktop-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        manager::testing::reset_manager_setup();
        manager::set_manager_data_dir(dir / "desktop-clients");
    }
    ~ManagerBenchHome() {
        manager::testing::reset_manager_setup();
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

void BM_DesktopOperationSnapshot(benchmark::State& state) {
    ManagerBenchHome home;
    auto manager_state = manager::build_manager_state();
    // The lease is held across the whole loop, so each snapshot finds an active operation with
    // progress recorded rather than an idle lock.
    auto token = manager_state->operation_lock->acquire_operation_lock(manager::OperationKind::Update, true);
    (void)manager_state->operation_lock->record_operation_download_progress(*token, {"mirror.example.com", 10, 100});
    for (auto _ : state) benchmark::DoNotOptimize(manager_state->operation_lock->snapshot_active_operation());
    (void)manager_state->operation_lock->release_operation_lease(*token);
}
BENCHMARK(BM_DesktopOperationSnapshot);

// Turns the dispatcher's callback reply into a blocking call. False means either that dispatch
// refused the call, which leaves `answer` untouched, or that the command itself failed, in which
// case `answer` receives the error value.
bool desktop_bench_call(const quvix::app::CommandTable& table, quvix::app::Application& app, const std::string& name,
                        quvix::Json args, quvix::Json* answer = nullptr) {
    std::promise<std::pair<bool, quvix::Json>> answered;
    auto result = answered.get_future();
    quvix::app::CommandInvocation inv;
    inv.name = name;
    inv.payload = quvix::Payload::from_json(std::move(args));
    // The responder writes to a promise on this stack frame, and a promise takes one value only: a
    // second reply would throw.
    inv.responder = std::make_shared<quvix::app::CommandResponder>([&](bool ok, quvix::Json value) {
        answered.set_value({ok, std::move(value)});
    });
    // A refused call returns here because waiting on the future could block forever if no reply
    // came.
    if (!quvix::app::dispatch_command(table, app, std::move(inv))) return false;
    auto [ok, value] = result.get();
    if (answer) *answer = std::move(value);
    return ok;
}

void BM_DesktopBeginEndOperation(benchmark::State& state) {
    ManagerBenchHome home;
    quvix::app::NullEventSink events;
    quvix::app::Application app{events, 1, 1};
    auto table = quvix::assembly::build_command_table();
    app.manage(manager::build_manager_state());
    for (auto _ : state) {
        quvix::Json token;
        // The token from begin is what end needs, and `||` guarantees that order: end is sent only
        // once begin has succeeded and filled the token.
        if (!desktop_bench_call(table, app, "begin_operation", {{"kind", "update"}}, &token) ||
            !desktop_bench_call(table, app, "end_operation", {{"token", token}})) {
            state.SkipWithError("operation refused");
            break;
        }
    }
}
BENCHMARK(BM_DesktopBeginEndOperation)->UseRealTime();

// Nothing is ever written to the folder, so this is the fixed start-up cost. Destroying the state
// at the end of each pass is timed too.
void BM_DesktopManagerInitEmpty(benchmark::State& state) {
    ManagerBenchHome home;
    for (auto _ : state) {
        auto manager_state = manager::build_manager_state();
        benchmark::DoNotOptimize(manager::recover_install_transactions(*manager_state->operation_lock));
    }
}
BENCHMARK(BM_DesktopManagerInitEmpty)->UseRealTime();

void BM_DesktopRecovery100(benchmark::State& state) {
    ManagerBenchHome home;
    auto manager_state = manager::build_manager_state();
    const auto root = home.dir / "apps" / "Codex";
    for (auto _ : state) {
        state.PauseTiming();
        // Finished installs whose record was not yet removed: read, cleared.
        for (int i = 0; i < 100; ++i) {
            manager::InstallTransaction tx;
            // Adding to a twelve-digit base keeps the last group at a constant width, so i = 7
            // gives 100000000007 and each id is distinct and UUID-shaped.
            tx.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
            tx.step = manager::InstallTransactionStep::Completed;
            tx.install_path = root.string();
            tx.new_path = (root.parent_path() / ".didev-uda-zarovid-staging" / "portable-x" / "payload").string();
            tx.backup_path = (root.parent_path() / "Codex.rollback-x").string();
            (void)manager::write_install_transaction(tx);
        }
        state.ResumeTiming();
        auto summary = manager::recover_install_transactions(*manager_state->operation_lock);
        // Recovery consumes the records, which is why they are rewritten, untimed, in every pass;
        // a lower count would mean a faster but meaningless figure.
        if (summary.cleared != 100) state.SkipWithError("not every record was recovered");
    }
}
BENCHMARK(BM_DesktopRecovery100)->UseRealTime()->Unit(benchmark::kMillisecond);

// CPU time is the figure: the wall time is bounded by the two syncs of the write.
void BM_DesktopSettingsSave(benchmark::State& state) {
    ManagerBenchHome home;
    auto settings = manager::read_manager_settings();
    for (auto _ : state) {
        // The interval stays between 60 and 1059 and never repeats the previous value, so every
        // save carries a real change: 60 becomes 121, and 1058 becomes 119.
        settings.periodic_check_interval_seconds = 60 + (settings.periodic_check_interval_seconds + 1) % 1000;
        if (!manager::save_manager_settings(settings)) state.SkipWithError("save failed");
    }
    // Object sizes alone, without heap memory; the lock is added separately because the state
    // holds it through a pointer.
    state.counters["state_bytes"] = static_cast<double>(sizeof(manager::ManagerState) + sizeof(manager::OperationLock));
}
BENCHMARK(BM_DesktopSettingsSave);

} // namespace
