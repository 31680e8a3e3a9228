// The tray menu rebuilt after a provider switch, as the page asks for it (`update_tray_menu`
// with the native menu on): five tray apps of 20 providers each, one with quota lines in
// the usage cache. Goal: under 20 ms. The switch itself runs outside the timing.

#include <benchmark/benchmark.h>

#include "bench_home.h"

#include <filesystem>
#include <fstream>

#include "database/dao/providers.h"
#include "services/tray/tray_menu.h"
#include "services/tray/tray_model.h"
#include "settings/store.h"

namespace {

using namespace quvix;

// Times the menu rebuild against an icon that draws nothing, so the figure covers making the menu
// and handing it over, not showing it. Providers are seeded for each tray app and the icon is
// registered with the application before the loop. Each round switches the claude provider with
// the clock stopped, then rebuilds. The icon keeps one running total of the top-level items it was
// given, which the label divides by the number of rounds.
class CountingTrayIcon final : public services::tray::TrayIcon {
  public:
    Result<void> hide_tray_panel() override { return {}; }
    Result<void> remove_native_menu() override { return {}; }
    void update_panel_hook_state() override {}
    Result<void> set_menu_on_left_click(bool) override { return {}; }
    void rebuild_tray_menu() override {}
    Result<void> set_menu(const std::vector<services::tray::TrayMenuItem>& items) override {
        entries += items.size();
        return {};
    }
    std::size_t entries = 0;
};

void BM_TrayMenuAfterSwitch(benchmark::State& state) {
    bench::BenchHome home("tray");
    if (!home.ready()) return state.SkipWithError("database did not open");
    auto s = settings::read_settings_snapshot();
    s.native_tray_menu = true;
    s.language = "en";
    (void)settings::update_settings(s);
    for (AppType app : services::tray::tray_apps()) {
        for (int i = 0; i < 20; ++i) {
            Provider p;
            p.id = "p" + std::to_string(i);
            // Numbers 0, 3, 6 and so on to 18 share the bare name, 7 of the 20; the others are
            // unique, such as "Relay 4".
            p.name = i % 3 ? "Relay " + std::to_string(i) : "Relay"; // repeated names need details
            p.notes = "note " + std::to_string(i);
            p.createdAt = i;
            p.settingsConfig = Json{{"env",
                                     {{"ANTHROPIC_BASE_URL", "https://r" + std::to_string(i) + ".example"},
                                      {"ANTHROPIC_AUTH_TOKEN", "sk"}}}};
            (void)database::dao::upsert_provider_row(home.db(), app_type_as_str(app), p,
                                                     database::dao::ReplaceEndpoints::No);
        }
    }
    auto icon = std::make_shared<CountingTrayIcon>();
    // Registered under the interface type; the local pointer stays so that the total can be read
    // at the end.
    home.app().manage<services::tray::TrayIcon>(icon);
    std::filesystem::create_directories(home.home() / ".claude");
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Goes p2, p1, p2 and so on, so that each round after the first leaves the provider chosen
        // by the one before.
        const bool switched = home.call("switch_provider", Json{{"app", "claude"}, {"id", i++ % 2 ? "p1" : "p2"}});
        state.ResumeTiming();
        if (!switched) return state.SkipWithError("switch failed");
        auto r = services::tray::update_tray_menu(home.app());
        // Both a failed call and a successful one that returns false end the run, so a rebuild
        // that did nothing is not timed as a fast one.
        if (!r || !*r) return state.SkipWithError("menu not built");
    }
    // Whole-number division: 36 items over 3 rounds give 12. The floor of 1 rules out dividing by
    // zero.
    state.SetLabel(std::to_string(icon->entries / std::max<std::size_t>(1, state.iterations())) + " top entries");
}
BENCHMARK(BM_TrayMenuAfterSwitch)->Unit(benchmark::kMillisecond);

} // namespace
