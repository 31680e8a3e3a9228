#include "platform/fake/wsl_stdout_fake.h"

#include <algorithm>
#include <cstring>

namespace quvix::platform::testing {

namespace {

class FakeWslStdout final : public WslStdout {
  public:
    explicit FakeWslStdout(FakeWslRun run) : m_run(std::move(run)) {}

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (size == 0) return std::size_t{0};
        const std::string& out = m_run.outcome.stdout_data;
        if (m_pos == out.size()) {
            if (m_run.outcome.timed_out)
                return AppError::io_context("read the output of wsl.exe", IoError::custom("timed out"));
            m_ended = true;
            return std::size_t{0};
        }
        const std::size_t n = std::min({size, m_run.piece, out.size() - m_pos});
        std::memcpy(buffer, out.data() + m_pos, n);
        m_pos += n;
        return n;
    }

    ProcessOutput finish() override {
        if (!m_ended) *m_run.ended_early = true;
        ProcessOutput out = m_run.outcome;
        out.stdout_data.clear();
        if (!m_ended && !out.timed_out) out.exit_code.reset(); // ended by the reader
        return out;
    }

  private:
    FakeWslRun m_run;
    std::size_t m_pos = 0;
    bool m_ended = false;
};

} // namespace

std::unique_ptr<WslStdout> fake_wsl_stdout(FakeWslRun run) { return std::make_unique<FakeWslStdout>(std::move(run)); }

} // namespace quvix::platform::testing
