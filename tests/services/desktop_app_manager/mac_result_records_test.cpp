// The macOS command answers as the page receives them: every key in its place, a none as null,
// and a savings fraction that is not a number written as null.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "services/desktop_app_manager/mac_update.h"

namespace quvix {
namespace {

namespace manager = services::desktop_app_manager;
using core::codec::Codec;

// Each record is compared as dumped text, not as a parsed object, so a key that moves, goes
// missing or changes its spelling fails the row.
TEST(MacResultRecords, WrittenWithEveryKeyInOrder) {
    // The fields are filled by position, so a field added or moved in the struct shifts what these
    // values mean. 0.75 is exact in binary and prints without stray digits.
    manager::MacStageResult stage{false, "delta", 12, "1.2", 100, 400, 0.75, std::nullopt, true};
    // Copied before the edits, so the first row still sees 0.75 and no staged path.
    manager::MacStageResult not_a_number = stage;
    not_a_number.savings_pct = std::nan("");
    not_a_number.staged_path = "/tmp/x.zip";
    // The JSON library prints any non-finite number as null, so the dumped text of the NaN row
    // cannot tell a replaced value from a raw one. The infinite row therefore asks the value
    // itself.
    manager::MacStageResult infinite = stage;
    infinite.savings_pct = std::numeric_limits<double>::infinity();
    // The three empty optionals must still appear as keys holding null; leaving a key out would
    // fail the row.
    manager::MacPlanResult nothing_installed{
        "https://u/appcast.xml", std::nullopt, 7, std::nullopt, std::nullopt, "2026-01-01"};
    manager::MacPlanResult installed = nothing_installed;
    installed.installed = manager::MacInstall{"/Applications/Codex.app", 10, "1.0", "arm64", std::nullopt};
    // The plan is free-form JSON here: its single key comes out as given, with no other plan keys
    // filled in.
    installed.plan = Json{{"upToDate", true}};
    // The four flags after the path alternate true, false, true, false, so swapping two neighbours
    // in the writer changes the text.
    manager::MacPerformResult perform{true, 10, 12, "full", "/A", true, false, true, false, std::nullopt, "done"};
    manager::MacUninstallResult uninstall{true, true, "ok", Json{{"primaryOk", true}}};

    // The first member is JSON so that a row can also hold a plain check: the bool from is_null()
    // converts to a JSON boolean and dumps as "true".
    struct Row {
        Json written;
        std::string expected;
    };
    for (const auto& [written, expected] : std::vector<Row>{
             {Codec<manager::MacStageResult>::write(stage),
              R"({"upToDate":false,"strategy":"delta","latestBuild":12,"latestShortVersion":"1.2","downloadSize":100,)"
              R"("fullSize":400,"savingsPct":0.75,"stagedPath":null,"verified":true})"},
             {Codec<manager::MacStageResult>::write(not_a_number),
              R"({"upToDate":false,"strategy":"delta","latestBuild":12,"latestShortVersion":"1.2","downloadSize":100,)"
              R"("fullSize":400,"savingsPct":null,"stagedPath":"/tmp/x.zip","verified":true})"},
             // Null in the value itself, not only once printed: the value is handed on as it is.
             {Codec<manager::MacStageResult>::write(infinite).at("savingsPct").is_null(), "true"},
             {Codec<manager::MacPlanResult>::write(nothing_installed),
              R"({"appcastUrl":"https://u/appcast.xml","installed":null,"simulatedBuild":7,"plan":null,)"
              R"("installedPubDate":null,"latestPubDate":"2026-01-01"})"},
             {Codec<manager::MacPlanResult>::write(installed),
              R"({"appcastUrl":"https://u/appcast.xml","installed":{"path":"/Applications/Codex.app","build":10,)"
              R"("shortVersion":"1.0","arch":"arm64","installedAt":null},"simulatedBuild":7,"plan":{"upToDate":true},)"
              R"("installedPubDate":null,"latestPubDate":"2026-01-01"})"},
             {Codec<manager::MacPerformResult>::write(perform),
              R"({"upToDate":true,"fromBuild":10,"toBuild":12,"strategy":"full","installedPath":"/A","verified":true,)"
              R"("relaunched":false,"relaunchFailed":true,"rolledBack":false,"warning":null,"message":"done"})"},
             {Codec<manager::MacUninstallResult>::write(uninstall),
              R"({"removed":true,"keptCodexHome":true,"message":"ok","outcome":{"primaryOk":true}})"},
         })
        EXPECT_EQ(written.dump(), expected);
}

// Unlike the stage result, where the strategy is a plain string, the plan writes it as an object
// whose shape depends on the optional build in fifth place.
TEST(MacResultRecords, UpdatePlanStrategyAndSavings) {
    // No base build gives {"kind":"full"} with no from_build key at all, while the absent
    // signature keeps its key as null. The savings of 0 is stored as a double and prints as 0.0.
    manager::MacUpdatePlan full{false, 10, 12, "1.2", std::nullopt, "https://u/full.zip", 400, std::nullopt, 400, 0};
    // Base build 1234 turns the strategy into a delta that names it. Sizes 100 and 400 would not
    // work out to 50, so 50.0 in the text shows the stored savings being written unchanged.
    manager::MacUpdatePlan delta{false, 1234, 1240, "1.3", 1234, "https://u/d.delta", 100, "c2ln", 400, 50};
    manager::MacUpdatePlan not_a_number = delta;
    not_a_number.savings_pct = std::nan("");
    struct Row {
        Json written;
        std::string expected;
    };
    for (const auto& [written, expected] : std::vector<Row>{
             {manager::write_mac_update_plan(full),
              R"({"upToDate":false,"currentBuild":10,"latestBuild":12,"latestShortVersion":"1.2",)"
              R"("strategy":{"kind":"full"},"downloadUrl":"https://u/full.zip","downloadSize":400,)"
              R"("edSignature":null,"fullSize":400,"savingsPct":0.0})"},
             {manager::write_mac_update_plan(delta),
              R"({"upToDate":false,"currentBuild":1234,"latestBuild":1240,"latestShortVersion":"1.3",)"
              R"("strategy":{"kind":"delta","from_build":1234},"downloadUrl":"https://u/d.delta","downloadSize":100,)"
              R"("edSignature":"c2ln","fullSize":400,"savingsPct":50.0})"},
             {manager::write_mac_update_plan(not_a_number).at("savingsPct").is_null(), "true"},
         })
        EXPECT_EQ(written.dump(), expected);
}

} // namespace
} // namespace quvix
