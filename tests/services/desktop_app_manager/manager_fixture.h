#pragma once
// A throwaway manager data folder for one test: the override points into a temporary home,
// and everything process-wide the manager keeps is forgotten afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/available_space_testing.h"
#include "platform/file_lock.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/desktop_app_manager_testing.h"
#include "services/desktop_app_manager/download_controls.h"
#include "services/desktop_app_manager/self_update_policy.h"
#include "support/temp_home.h"

namespace quvix::test {

class ManagerDataDir : public ::testing::Test {
  protected:
    TempHome home;
    std::filesystem::path data = home.path() / "desktop-clients";

    void SetUp() override {
        // The self-update switch is the process's own variable: a test that blocks updates sets
        // it, and the next must not start with it (the home puts it back as it was).
        home.env().unset("CODEX_SPARKLE_ENABLED");
        services::desktop_app_manager::testing::reset_manager_setup();
        services::desktop_app_manager::set_manager_data_dir(data);
    }
    void TearDown() override {
        services::desktop_app_manager::testing::reset_manager_setup();
        services::desktop_app_manager::set_powershell_runner(nullptr);
        services::desktop_app_manager::set_powershell_deadline(std::nullopt);
        services::desktop_app_manager::clear_download_cancel();
        // A pause asked of a download that a test only pretended to run stays behind otherwise.
        services::desktop_app_manager::download_flags().stop_transfer.store(false);
        platform::testing::set_fake_available_space(std::nullopt);
    }
    std::filesystem::path settings_file() const { return data / "settings.json"; }
    std::filesystem::path provenance_file() const { return data / "provenance.json"; }
};

} // namespace quvix::test
