// A chosen release and the states its install and a paused macOS update confirmed, as the
// page receives them: every key in its place, the tag first, a none as null.
#include <gtest/gtest.h>

#include "services/desktop_app_manager/release_records.h"

namespace quvix {
namespace {

namespace manager = services::desktop_app_manager;

// Builds release selections, historical installs and a resume expectation by hand, turns each into
// JSON and compares the compact text. Comparing text rather than parsed values makes key order and
// explicit nulls part of the check. The selections are reused inside the install records, so the
// nested form is covered by the same data.
TEST(ReleaseRecords, WrittenWithEveryKeyInOrder) {
    // The fields are filled by position. The three empty ones at the end are the package version,
    // the local path and the local file name, and each must still appear as null.
    manager::ReleaseAssetSelection not_downloaded{
        "v1.2.0",     "1.2.0",      "Codex.dmg", manager::AssetArchitecture::Arm64, manager::PackageFormat::Dmg,
        std::nullopt, std::nullopt, std::nullopt};
    manager::ReleaseAssetSelection downloaded{"v1.2.0",
                                              "1.2.0",
                                              "Codex.msix",
                                              manager::AssetArchitecture::X64,
                                              manager::PackageFormat::Msix,
                                              "1.2.0.0",
                                              "C:\\cache\\Codex.msix",
                                              "Codex.msix"};
    // The kind of expectation stored here decides the platform tag and the keys after it: a
    // missing path and build 7 give "macos", a null currentPath and currentBuild 7.
    manager::HistoricalInstall on_mac{not_downloaded, true, manager::MacHistoricalExpectation{std::nullopt, 7},
                                      std::nullopt};
    // Only the expectation of this record is written below.
    manager::HistoricalInstall on_windows{
        downloaded, false, manager::WindowsHistoricalExpectation{"C:\\Codex", std::nullopt, "msix"}, "C:\\Codex"};
    // By position: no current build, target build 12, no install path, no current version, target
    // version "1.2".
    manager::MacResumeExpectation nothing_installed{std::nullopt, 12, std::nullopt, std::nullopt, "1.2"};

    struct Row {
        Json written;
        std::string expected;
    };
    // The expected texts are raw strings, so the doubled backslashes in them are JSON escapes for
    // the single ones in the values above.
    for (const auto& [written, expected] : std::vector<Row>{
             {manager::release_asset_selection_json(not_downloaded),
              R"({"releaseTag":"v1.2.0","version":"1.2.0","assetName":"Codex.dmg","architecture":"arm64",)"
              R"("format":"dmg","packageVersion":null,"localPath":null,"localFileName":null})"},
             {manager::release_asset_selection_json(downloaded),
              R"({"releaseTag":"v1.2.0","version":"1.2.0","assetName":"Codex.msix","architecture":"x64",)"
              R"("format":"msix","packageVersion":"1.2.0.0","localPath":"C:\\cache\\Codex.msix",)"
              R"("localFileName":"Codex.msix"})"},
             {manager::historical_install_json(on_mac),
              R"({"selection":{"releaseTag":"v1.2.0","version":"1.2.0","assetName":"Codex.dmg",)"
              R"("architecture":"arm64","format":"dmg","packageVersion":null,"localPath":null,"localFileName":null},)"
              R"("blockUpdates":true,"expectation":{"platform":"macos","currentPath":null,"currentBuild":7},)"
              R"("installRoot":null})"},
             {manager::historical_expectation_json(on_windows.expectation),
              R"({"platform":"windows","currentPath":"C:\\Codex","currentVersion":null,"currentSource":"msix"})"},
             {manager::mac_resume_expectation_json(nothing_installed),
              R"({"platform":"macos","currentBuild":null,"targetBuild":12,"installPath":null,)"
              R"("currentVersion":null,"targetVersion":"1.2"})"},
         })
        EXPECT_EQ(to_json_compact(written), expected);
    // None of the records above uses Zip, so its name is checked directly.
    EXPECT_EQ(manager::package_format_name(manager::PackageFormat::Zip), "zip");
}

} // namespace
} // namespace quvix
