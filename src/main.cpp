// QuvixHub's entry: the pre-start command-line check, then the application.

#include <string>
#include <vector>

#include "services/accelerator_cleanup.h"
#include "shell/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    // Handled before anything else: no crash handler, no logging, no window.
    switch (quvix::services::run_acceleration_cli_flag(args)) {
    case quvix::services::AccelerationFlagOutcome::Handled:
        return 0;
    case quvix::services::AccelerationFlagOutcome::Failed:
        return 1;
    case quvix::services::AccelerationFlagOutcome::Continue:
        break;
    }
    return quvix::shell::run(args);
}
