// The sign-in store file under each store's own rules: the bound and the byte check of the
// read, the names of the copies set aside, and the refusal of every change once an
// unreadable file could not be moved. Users' files and their recovery rely on all three.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/shared/signin/store_file.h"
#include "support/temp_home.h"

namespace quvix::clients::shared::signin {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

class SignInStoreFileRules : public ::testing::Test {
  protected:
    test::TempHome home;
    fs::path dir = home.data_dir();

    SignInStoreFile store(const std::string& name, SignInStoreFileOptions options) {
        return SignInStoreFile(dir / name, "quvix_lib::tests::store_file", "[StoreFileTest]", std::move(options));
    }
};

TEST_F(SignInStoreFileRules, TheReadKeepsEachStoresBoundAndByteCheck) {
    struct Case {
        const char* name;
        std::string text;
        bool general_reads; // 8 MiB, UTF-8 checked
        bool named_reads;   // 4 MiB, the parser judges the bytes
    };
    const std::vector<Case> cases = {
        {"5 MiB", "{" + std::string(5 * kMiB, ' ') + "}", true, false},
        {"just under 4 MiB", "{" + std::string(4 * kMiB - 2, ' ') + "}", true, true},
        {"not UTF-8", "{\"a\":\"\xff\"}", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_text(dir / "s.json", c.text);
        auto general = store("s.json", {}).read();
        auto named = store("s.json", named_accounts_store_options("Copilot")).read();
        EXPECT_EQ(general.has_value(), c.general_reads);
        EXPECT_EQ(named.has_value(), c.named_reads);
        if (named) {
            EXPECT_EQ(named->text, c.text);
        }
    }
}

TEST_F(SignInStoreFileRules, CopiesSetAsideInOneSecondAreNumberedAsEachStoreAlwaysWas) {
    struct Case {
        const char* name;
        SignInStoreFileOptions options;
        std::vector<std::string> taken;
        std::optional<std::string> expected;
    };
    const std::string base = "s.json.broken-20260102-030405";
    const auto named = named_accounts_store_options("xAI");
    const std::vector<Case> cases = {
        {"general, free", {}, {}, base + ".bak"},
        {"general, taken", {}, {".bak"}, base + "-1.bak"},
        {"named, taken", named, {".bak"}, base + "-2.bak"},
        {"named, two taken", named, {".bak", "-2.bak"}, base + "-3.bak"},
        // Every name taken: none, rather than a name whose rename would replace a copy.
        {"all taken", {.first_copy_number = 1, .last_copy_number = 2}, {".bak", "-1.bak", "-2.bak"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& suffix : c.taken) test::write_text(dir / (base + suffix), "older copy");
        const auto aside = free_aside_name(dir / "s.json", "broken", "20260102-030405", c.options);
        EXPECT_EQ(aside ? std::optional(aside->filename().string()) : std::nullopt, c.expected);
    }
}

// A name past the file system's limit once the set-aside suffix is added: the move cannot
// happen, whoever runs the test.
TEST_F(SignInStoreFileRules, AStoreThatCouldNotBeMovedAsideRefusesEveryChange) {
    const std::string name(240, 's');
    const fs::path path = dir / name;
    struct Case {
        const char* name;
        SignInStoreFileOptions options;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"general",
         {},
         "账号存储文件 " + path.string() + " 已损坏且无法移开，为免丢失其中的账号，重启应用前不会修改它"},
        {"named", named_accounts_store_options("Copilot"),
         path.string() + " 无法读取也无法移走，重启前不会修改 Copilot 账号"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_text(path, "not a store");
        auto file = store(name, c.options);
        EXPECT_EQ(file.set_aside("not JSON"), std::nullopt);
        EXPECT_TRUE(file.frozen());
        EXPECT_EQ(file.save("{}").error().display(), c.refusal);
        EXPECT_EQ(file.remove().error().display(), c.refusal);
        EXPECT_EQ(test::read_text(path), "not a store");
    }
}

TEST_F(SignInStoreFileRules, APathThatIsNoFileInAFolderIsRefusedBeforeAnythingIsWritten) {
    const struct {
        fs::path path;
        const char* error;
    } cases[] = {
        {"bare-store.json", "无效的存储路径"},
        {dir / "folder" / "", "无效的存储文件名"},
    };
    for (const auto& c : cases) {
        SignInStoreFile file(c.path, "quvix_lib::tests::store_file", "[StoreFileTest]");
        auto saved = file.save("{}");
        ASSERT_FALSE(saved) << c.path;
        EXPECT_EQ(saved.error().display(), c.error) << c.path;
    }
    EXPECT_FALSE(fs::exists("bare-store.json"));
    EXPECT_FALSE(fs::exists(dir / "folder"));
}

} // namespace
} // namespace quvix::clients::shared::signin
