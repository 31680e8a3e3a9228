// The credential file, the Linux fallback, and owner-only files as POSIX modes show them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "platform/credential_contract.h"
#include "platform/credential_store.h"
#include "platform/private_file.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(CredentialStoreLinux, FileStoreIsOwnerOnly) {
    test::TempDir dir;
    auto path = dir.path() / "data" / "credentials.json";
    auto store = make_file_credential_store(path);
    test_os::exercise_credential_store(*store);
    ASSERT_TRUE(store->set("svc", "s3", "secret"));
    EXPECT_EQ(mode_of(path), 0600u);
    // A second store on the same file sees the secret (it is on disk, not in memory).
    EXPECT_EQ(**make_file_credential_store(path)->get("svc", "s3"), "secret");
    // A file someone widened is narrowed again by the next change.
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    ASSERT_TRUE(store->set("svc", "x", "y"));
    EXPECT_EQ(mode_of(path), 0600u);
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

// Collects what one log target writes while it lives.
class LogCapture {
  public:
    explicit LogCapture(std::string_view target) : m_logger(core::log::log_target(target)) {
        m_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        m_logger->sinks().push_back(m_sink);
    }
    ~LogCapture() { m_logger->sinks().pop_back(); }
    std::string text() const {
        std::string all;
        for (const auto& line : m_sink->last_formatted()) all += line;
        return all;
    }

  private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// A damaged file is moved aside whole, never overwritten, and the store carries on empty,
// whichever call meets the damage first.
TEST(CredentialStoreLinux, DamagedFileIsMovedAsideAndTheStoreStartsAfresh) {
    using Call = std::function<bool(CredentialStore&)>;
    const std::vector<std::pair<std::string, Call>> calls = {
        {"remove", [](CredentialStore& s) { return s.remove("svc", "s3").has_value(); }},
        {"get",
         [](CredentialStore& s) {
             auto got = s.get("svc", "s3");
             return got && !got->has_value();
         }},
        {"set", [](CredentialStore& s) { return s.set("svc", "webdav", "fresh").has_value(); }},
    };
    const std::vector<std::string> damaged = {"{\"svc\": {\"s3\": \"keep-me-secret\"", "[\"keep-me-secret\"]", "",
                                              "\"keep-me-secret\"", "{\"a\": \"keep-me-secret\"} {"};
    for (const auto& content : damaged) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name + " on " + content);
            test::TempDir dir;
            auto path = dir.path() / "credentials.json";
            ASSERT_TRUE(write_new_owner_only_file(path, content));
            auto store = make_file_credential_store(path);
            LogCapture log("quvix_lib::platform::credential_store");
            EXPECT_TRUE(call(*store));

            auto files = files_in(dir.path());
            auto aside = std::find_if(files.begin(), files.end(), [](const auto& p) {
                return p.filename().string().starts_with("credentials.json.broken-") &&
                       p.filename().string().ends_with(".bak");
            });
            ASSERT_NE(aside, files.end());
            EXPECT_EQ(test::read_text(*aside), content);
            EXPECT_EQ(mode_of(*aside), 0600u);
            EXPECT_NE(log.text().find(aside->filename().string()), std::string::npos) << log.text();
            EXPECT_EQ(log.text().find("keep-me-secret"), std::string::npos) << log.text();

            // The store works on from an empty file.
            ASSERT_TRUE(store->set("svc", "s3", "new"));
            EXPECT_EQ(**store->get("svc", "s3"), "new");
            EXPECT_EQ(files_in(dir.path()).size(), 2u);
        }
    }
}

TEST(CredentialStoreLinux, UnreadableFileIsAnErrorAndStaysInPlace) {
    test::TempDir dir;
    auto path = dir.path() / "credentials.json";
    std::filesystem::create_directories(path / "inside");
    auto store = make_file_credential_store(path);
    EXPECT_FALSE(store->get("svc", "s3"));
    EXPECT_FALSE(store->set("svc", "s3", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
    EXPECT_EQ(files_in(dir.path()).size(), 1u);
}

TEST(PrivateFileLinux, NewFileIsOwnerOnlyAndNeverReplacesAnExistingOne) {
    test::TempDir dir;
    auto path = dir.path() / "backup.json";
    ASSERT_TRUE(write_new_owner_only_file(path, "first"));
    EXPECT_EQ(mode_of(path), 0600u);
    auto again = write_new_owner_only_file(path, "second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(test::read_text(path), "first");
    // A folder that does not exist: the system's error, nothing created.
    EXPECT_EQ(write_new_owner_only_file(dir.path() / "no" / "x", "y").error().code, ENOENT);
}

} // namespace
} // namespace quvix::platform
