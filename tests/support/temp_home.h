#pragma once
// A private temporary directory for one test, optionally installed as QUVIX_TEST_HOME, and
// a guard that restores environment variables a test changes.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "platform/known_folders.h"
// The Windows build of the platform tests runs under Wine, where no machine's tools are on a
// PATH to hide.
#ifndef _WIN32
#include "support/machine_commands.h"
#endif

namespace quvix::test {

// Sets or unsets variables for the guard's lifetime, then puts the old values back.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, old] : m_saved) {
            if (old)
                platform::set_env_var(name, *old);
            else
                platform::unset_env_var(name);
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        platform::set_env_var(name, value);
    }
    void unset(const std::string& name) {
        remember(name);
        platform::unset_env_var(name);
    }

  private:
    void remember(const std::string& name) {
        if (!m_saved.contains(name)) m_saved[name] = platform::env_var_lossy(name);
    }
    // Raw bytes may not survive a lossy read; the tests only set well-formed values
    // outside the variables they override.
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A fresh directory under the system temporary folder, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const std::string& tag = "quvix") {
        std::random_device rd;
        m_path =
            std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// A temporary directory installed as QUVIX_TEST_HOME for the test's lifetime.
class TempHome {
  public:
    TempHome() : m_dir("quvix-home") {
        m_env.set("QUVIX_TEST_HOME", m_dir.path().string());
        // Folders a user's environment may move elsewhere than the home: set, they would send
        // the program outside the test's home. A test that wants one sets it afterwards.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_BIN_DIR",
                                 "CLAUDE_CONFIG_DIR", "CODEX_HOME", "OPENCODE_CONFIG_DIR", "OPENCODE_DB",
                                 "PI_CODING_AGENT_DIR", "PI_CODING_AGENT_SESSION_DIR", "PI_PROFILE", "OMP_PROFILE"})
            m_env.unset(name);
#ifndef _WIN32
        // The machine's installed tools stay out of sight: the PATH is the machine's basic
        // commands only, and npm's global folder is the home's own (set, never the system's
        // /usr, whose launchers a preview would list and an uninstall remove).
        m_env.set("PATH", machine_commands_dir().string());
#endif
        m_env.set("npm_config_prefix", (m_dir.path() / ".npm-global").string());
        m_env.unset("NPM_CONFIG_PREFIX");
    }
    const std::filesystem::path& path() const { return m_dir.path(); }
    std::filesystem::path data_dir() const { return m_dir.path() / ".quvix"; }
    ScopedEnv& env() { return m_env; }

  private:
    TempDir m_dir;
    ScopedEnv m_env;
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace quvix::test
