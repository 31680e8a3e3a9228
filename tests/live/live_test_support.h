/*
 * Gives each test a fresh directory under /tmp, exports its path as QUVIX_TEST_HOME and removes
 * the tree when the test ends. The path helpers build on that directory, and the static ones write
 * or read whole files byte for byte. The variable belongs to the whole process, so two of these
 * fixtures must not be alive at once.
 */
#pragma once
// A temporary home for live-engine tests: QUVIX_TEST_HOME points at it while the fixture lives.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quvix::live::test {

class TempHome : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quvix-live-XXXXXX";
        m_root = mkdtemp(pattern);
        setenv("QUVIX_TEST_HOME", m_root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUVIX_TEST_HOME");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(m_root, ec);
    }

    std::filesystem::path root() const { return m_root; }
    std::filesystem::path engine_dir() const { return m_root / ".quvix"; }

    static void write(const std::filesystem::path& p, const std::string& bytes) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::optional<std::string> read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        // A file that cannot be opened gives nullopt, which keeps a missing file distinct from an
        // empty one.
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Names of the files in a folder that are not in `expected`.
    static std::vector<std::string> files_in(const std::filesystem::path& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path m_root;
};

} // namespace quvix::live::test
