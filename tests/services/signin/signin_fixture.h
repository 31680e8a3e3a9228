#pragma once
// The sign-in tests' setting: a vendor stub over HTTPS with the test CA trusted, a scratch
// data directory, and an injected clock.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "network/signin_stub_servers.h"
#include "support/temp_home.h"

namespace quvix::test {

class SigninFixture : public ::testing::Test {
  protected:
    SigninFixture() : m_stub(m_scratch.path().string()) {
        m_env.set("SSL_CERT_FILE", m_stub.cert_path());
        std::filesystem::create_directories(data_dir());
    }

    testing::SigninStub& stub() { return m_stub; }
    std::filesystem::path data_dir() const { return m_scratch.path() / "data"; }

    static std::string read_file(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void write_file(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static unsigned mode_of(const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    // The files in the data directory whose names start with `prefix`.
    std::vector<std::string> files_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(data_dir()))
            if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    TempDir m_scratch{"quvix-signin"};
    ScopedEnv m_env;
    testing::SigninStub m_stub;
};

} // namespace quvix::test
