#pragma once
// A PowerShell runner for tests: answers by script kind, records every script it was given.

#include <map>
#include <string>
#include <vector>

#include "services/desktop_app_manager/win_engine/powershell.h"

namespace quvix::test {

class FakePowerShell : public services::desktop_app_manager::win_engine::PowerShellRunner {
  public:
    using Kind = services::desktop_app_manager::win_engine::PowerShellScriptKind;
    using Error = services::desktop_app_manager::win_engine::PowerShellError;
    struct Run {
        Kind kind;
        std::string script;
        std::chrono::seconds deadline;
    };

    std::expected<std::string, Error> run(Kind kind, const std::string& script,
                                          std::chrono::seconds deadline) override {
        runs.push_back({kind, script, deadline});
        auto it = answers.find(kind);
        if (it == answers.end()) return std::unexpected(Error{Error::Kind::Failed, "powershell failed: no answer"});
        return it->second;
    }
    void answer(Kind kind, std::string output) { answers.insert_or_assign(kind, std::move(output)); }
    void fail(Kind kind, Error error) { answers.insert_or_assign(kind, std::unexpected(std::move(error))); }

    std::map<Kind, std::expected<std::string, Error>> answers;
    std::vector<Run> runs;
};

} // namespace quvix::test
