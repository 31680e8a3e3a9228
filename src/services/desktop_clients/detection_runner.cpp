#include "services/desktop_clients/detection_runner.h"

#include "core/text/unicode.h"
#include "platform/file_read.h"
#include "platform/known_folders.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/win_engine/powershell_process.h"

namespace quvix::services::desktop_clients {
namespace {

namespace ps = desktop_app_manager::win_engine;

class TestHomeDetectionRunner final : public ps::PowerShellScriptRunner {
  public:
    std::expected<std::string, ps::PowerShellError> run_powershell(ps::PowerShellScriptKind kind, const std::string&,
                                                                   std::chrono::seconds) override {
        if (kind != ps::PowerShellScriptKind::Detection)
            return std::unexpected(ps::PowerShellError{.message = "powershell: no fake answer for this script"});
        auto home = platform::env_var_lossy("QUVIX_TEST_HOME");
        if (!home) return std::string("[]");
        // A fake's answer is small; the bound keeps a wrong file from filling memory.
        auto text =
            platform::read_regular_file(core::text::path_from_text(*home) / "desktop-detection.json", 1024 * 1024);
        if (!text) {
            if (text.error().kind == platform::FileReadError::Kind::missing) return std::string("[]");
            return std::unexpected(ps::PowerShellError{.message = "powershell: the fake answer is unreadable"});
        }
        return *text;
    }
};

} // namespace

std::shared_ptr<ps::PowerShellScriptRunner> detection_runner() {
    if (desktop_app_manager::test_windows_host_requested()) return std::make_shared<TestHomeDetectionRunner>();
    // A real Windows host: Windows PowerShell itself, the engine's own runner.
    return std::make_shared<ps::ProcessPowerShellScriptRunner>();
}

} // namespace quvix::services::desktop_clients
