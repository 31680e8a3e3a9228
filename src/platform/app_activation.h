#pragma once
// Starting a packaged (MSIX) application by its AUMID with command-line arguments, which the
// shell's "shell:AppsFolder\" start cannot pass: Windows' application activation manager over
// COM. Other systems have no packaged applications and answer "not supported on this platform".

#include <cstdint>
#include <expected>
#include <string>

namespace quvix::platform {

struct AppActivationFailure {
    enum class Step : std::uint8_t { Unsupported, InitializeCom, CreateManager, Activate };
    Step step = Step::Unsupported;
    // The COM error ("0x80070005: Access is denied."), or the not-supported text.
    std::string detail;
};

// Activates `aumid` ("<package family name>!<application id>") with `arguments` as one command
// line and gives the started process's id. COM is set up for the calling thread as a
// single-threaded apartment for the call and released again (a thread already in another
// apartment keeps it).
std::expected<std::uint32_t, AppActivationFailure> activate_packaged_app(const std::string& aumid,
                                                                         const std::string& arguments);

} // namespace quvix::platform
