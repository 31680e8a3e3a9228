#pragma once
// A PowerShell runner for tests: answers by script kind, records every script it was given.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/desktop_app_manager/win_engine/powershell.h"

namespace quvix::test {

class FakePowerShell : public services::desktop_app_manager::win_engine::PowerShellScriptRunner {
  public:
    using Kind = services::desktop_app_manager::win_engine::PowerShellScriptKind;
    using Error = services::desktop_app_manager::win_engine::PowerShellError;
    struct Run {
        Kind kind;
        std::string script;
        std::chrono::seconds deadline;
    };

    std::expected<std::string, Error> run_powershell(Kind kind, const std::string& script,
                                                     std::chrono::seconds deadline) override {
        runs.push_back({kind, script, deadline});
        if (respond)
            if (auto answer = respond(kind, script)) return *answer;
        if (auto queued = queues.find(kind); queued != queues.end() && !queued->second.empty()) {
            auto answer = queued->second.front();
            queued->second.erase(queued->second.begin());
            return answer;
        }
        auto it = answers.find(kind);
        if (it == answers.end()) return std::unexpected(Error{Error::Kind::Failed, "powershell failed: no answer"});
        return it->second;
    }
    void answer(Kind kind, std::string output) { answers.insert_or_assign(kind, std::move(output)); }
    void fail(Kind kind, Error error) { answers.insert_or_assign(kind, std::unexpected(std::move(error))); }

    // Answers given once each, in order, before the standing answer of the kind.
    void then(Kind kind, std::expected<std::string, Error> answer) { queues[kind].push_back(std::move(answer)); }
    std::size_t count(Kind kind) const {
        std::size_t n = 0;
        for (const auto& run : runs) n += run.kind == kind;
        return n;
    }

    // Asked first; none lets the queues and standing answers decide.
    std::function<std::optional<std::expected<std::string, Error>>(Kind, const std::string&)> respond;
    std::map<Kind, std::vector<std::expected<std::string, Error>>> queues;
    std::map<Kind, std::expected<std::string, Error>> answers;
    std::vector<Run> runs;
};

} // namespace quvix::test
