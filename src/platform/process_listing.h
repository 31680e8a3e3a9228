#pragma once
// Finding running processes by their image name and ending them by id, for the check that
// refuses to run beside another program that manages the same files. Windows asks the
// system's `tasklist` and `taskkill`; Linux reads /proc and sends signals.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace quvix::platform {

struct ListedProcess {
    std::string name; // the image name as the system lists it, extension included
    std::uint32_t pid = 0;
    bool operator==(const ListedProcess&) const = default;
};

// The running processes whose image is `stem` (Windows: "{stem}.exe"). Names are matched
// the system's way (Windows ignores case); the caller still checks each name itself. Fails
// with a readable text when the list cannot be read.
Result<std::vector<ListedProcess>> list_processes_by_image(std::string_view stem);

// Ends the process and its children, forcibly. Fails with a readable text naming the process.
Result<void> force_kill_process_tree(const ListedProcess& process);

// The rows of `tasklist /FO CSV /NH`: a quoted image name, a comma and the quoted decimal id
// first; every other line (the "no tasks" information line among them) is skipped. Invalid
// UTF-8 is replaced, a trailing carriage return removed.
std::vector<ListedProcess> parse_tasklist_csv(std::string_view output);

// A finished command's standard error, decoded and trimmed; when that is empty,
// "{program} exited with status exit code: {code}".
std::string describe_command_failure(std::string_view program, const ProcessOutput& finished);

} // namespace quvix::platform
