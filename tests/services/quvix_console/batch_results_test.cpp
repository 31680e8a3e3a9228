// Batch results: the proposed archive name, hostile save locations refused, the archive saved
// through the fake save dialog (a refused or broken download leaving the chosen file as it
// was, no folder made, no link followed), and single images bounded in size.

#include <fstream>

#include <gtest/gtest.h>

#include "app/downloads.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "platform/dialogs_testing.h"
#include "platform/platform_error.h"
#include "services/quvix_console/batch_results.h"
#include "services/quvix_console/quvix_fixture.h"
#include "support/command_call.h"

namespace quvix::services::quvix_console {
namespace {

namespace fs = std::filesystem;
using ::quvix::testing::ConsoleFault;
using ::quvix::testing::StubReply;

template <class T> std::string result_error(const Result<T>& r) {
    return r ? std::string("<ok>") : r.error().display();
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(QuvixBatchArchiveName, ProposedNames) {
    const std::vector<std::tuple<const char*, const char*>> cases = {
        {"  ", "quvix-batch-job_1.zip"}, {"狐狸们", "___.zip"},          {"foxes.ZIP", "foxes.ZIP"},
        {"a/b:c", "a_b_c.zip"},          {" my foxes ", "my_foxes.zip"}, {"x.zip.txt", "x.zip.txt.zip"},
    };
    for (const auto& [given, proposed] : cases) EXPECT_EQ(batch_archive_file_name(given, "job_1"), proposed) << given;
}

#ifndef _WIN32 // POSIX paths and file URLs
TEST(QuvixBatchArchivePath, HostileLocationsAreRefused) {
    test::TempDir dir("quvix-save");
    const fs::path folder = dir.path();
    fs::create_directory(folder / "sub");
    std::ofstream(folder / "bashrc") << "user's own";
    fs::create_symlink(folder / "bashrc", folder / "link.zip");
    const std::string base = folder.string();
    const std::vector<std::string> refused = {
        "",
        "relative/out.zip",
        base + "/sub/../out.zip",
        base + "/./out.zip",
        base + "/sub/",
        base + "/sub",
        base + "/link.zip",
        "https://example.com/out.zip",
        "file://elsewhere/tmp/out.zip",
        "file:///tmp/%2e%2e/etc/out.zip",
        std::string("/tmp/a\0b.zip", 12),
    };
    for (const auto& location : refused) EXPECT_FALSE(batch_archive_save_path(location)) << location;
    EXPECT_EQ(batch_archive_save_path(base + "/out.zip"), folder / "out.zip");
    EXPECT_EQ(batch_archive_save_path("file://" + base + "/my%20foxes.zip"), folder / "my foxes.zip");
    EXPECT_EQ(batch_archive_save_path(base + "/bashrc"), folder / "bashrc"); // a file the user chose to replace
}
#endif

TEST(QuvixBatchArchivePath, VerbatimPathsAreShortenedOnlyWhenEveryNameIsOrdinary) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(\\?\C:\Users\me\foxes.zip)", R"(C:\Users\me\foxes.zip)"},
        {R"(\\?\d:\)", R"(d:\)"},
        // Names the ordinary form would read as something else keep the prefix.
        {R"(\\?\C:\out\nul.zip)", R"(\\?\C:\out\nul.zip)"},
        {R"(\\?\C:\COM3\a.zip)", R"(\\?\C:\COM3\a.zip)"},
        {R"(\\?\C:\trail.\a.zip)", R"(\\?\C:\trail.\a.zip)"},
        {R"(\\?\C:\a.zip )", R"(\\?\C:\a.zip )"},
        {R"(\\?\C:\a\\b.zip)", R"(\\?\C:\a\\b.zip)"},
        {R"(\\?\C:\a\..\b.zip)", R"(\\?\C:\a\..\b.zip)"},
        {R"(\\?\C:\a|b.zip)", R"(\\?\C:\a|b.zip)"},
        // Only a drive path is shortened.
        {R"(\\?\UNC\host\share\a.zip)", R"(\\?\UNC\host\share\a.zip)"},
        {R"(C:\plain.zip)", R"(C:\plain.zip)"},
    };
    for (const auto& [given, wanted] : cases) EXPECT_EQ(shorten_verbatim_drive_path(given), wanted) << given;
}

class QuvixBatchResults : public test::QuvixFixture {
  protected:
    QuvixBatchResults() {
        console().on("GET /api/token/7", [](const auto&) {
            return StubReply{200, R"({"data":{"id":7,"status":1,"key":"sk-batchsecret0123456789",)"
                                  R"("group":{"platform":"gemini","allow_batch_image_generation":true}}})"};
        });
        console().on("GET /v1/images/batches/job_1/download", [this](const auto&) {
            return StubReply{200, m_archive, "application/zip"};
        });
        sign_in();
    }
    Result<std::optional<std::string>> download(std::optional<std::string> chosen, std::string_view batch = "job_1") {
        const auto dialog = [this, chosen](const std::vector<platform::FileFilter>& filters,
                                           const std::string& name) -> Result<std::optional<std::string>> {
            m_dialogs.push_back(name);
            EXPECT_EQ(filters, (std::vector<platform::FileFilter>{{"ZIP", {"zip"}}}));
            return chosen;
        };
        return download_quvix_batch_image(" 7 ", batch, "foxes", dialog, [](const std::function<void()>& f) { f(); });
    }
    std::vector<fs::path> entries() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(m_dir.path())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    test::TempDir m_dir{"quvix-save"};
    std::string m_archive = std::string("PK\x03\x04", 4) + std::string(300'000, 'z');
    std::vector<std::string> m_dialogs;
};

TEST_F(QuvixBatchResults, TheArchiveIsSavedWhereTheUserChose) {
    const fs::path target = m_dir.path() / "foxes.zip";
    std::ofstream(target) << "older archive";
    auto saved = download(target.string());
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(*saved, target.string());
    EXPECT_EQ(m_dialogs, std::vector<std::string>{"foxes.zip"});
    EXPECT_EQ(file_text(target), m_archive);
    EXPECT_EQ(entries(), std::vector<fs::path>{"foxes.zip"}); // no temporary file left
    const auto reqs = console().requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().headers.at("authorization"), "Bearer sk-batchsecret0123456789");

    m_archive.clear();
#ifdef _WIN32
    ASSERT_TRUE(download((m_dir.path() / "empty.zip").string()));
#else
    ASSERT_TRUE(download("file://" + (m_dir.path() / "empty.zip").string()));
#endif
    EXPECT_TRUE(fs::exists(m_dir.path() / "empty.zip"));
    EXPECT_EQ(fs::file_size(m_dir.path() / "empty.zip"), 0u);
}

TEST_F(QuvixBatchResults, NothingIsAskedOrWrittenUnlessItShouldBe) {
    // Cancelled: null, and nothing reaches the console or the batch service.
    auto cancelled = download(std::nullopt);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);
    EXPECT_EQ(result_error(download("x", std::string(129, 'a'))), "批量生图任务编号无效");
    EXPECT_EQ(result_error(download("x", "job.1")), "批量生图任务编号无效");
    EXPECT_EQ(m_dialogs.size(), 1u); // a bad id opens no dialog

    // A link at the chosen place would write through to a file the user never chose.
    std::ofstream(m_dir.path() / "own.txt") << "keep me";
    fs::create_symlink(m_dir.path() / "own.txt", m_dir.path() / "link.zip");
    EXPECT_TRUE(result_error(download((m_dir.path() / "link.zip").string())).starts_with("解析保存路径失败: "));
    EXPECT_TRUE(result_error(download("relative.zip")).starts_with("解析保存路径失败: "));
    EXPECT_EQ(file_text(m_dir.path() / "own.txt"), "keep me");
    EXPECT_TRUE(console().requests().empty());

    const auto dialog_fails = [](const auto&, const auto&) -> Result<std::optional<std::string>> {
        return std::unexpected(AppError::message("no display"));
    };
    EXPECT_EQ(result_error(download_quvix_batch_image("7", "job_1", "", dialog_fails, [](const auto& f) { f(); })),
              "打开保存对话框失败: no display");
}

TEST_F(QuvixBatchResults, AFailedDownloadLeavesTheChosenFileAsItWas) {
    const fs::path target = m_dir.path() / "foxes.zip";
    std::ofstream(target) << "older archive";
    console().fail_next("GET /v1/images/batches/job_1/download",
                        ConsoleFault::canned(404, R"({"message":"任务结果已过期"})"));
    EXPECT_EQ(result_error(download(target.string())), "任务结果已过期");
    console().fail_next("GET /v1/images/batches/job_1/download", ConsoleFault::canned(401, ""));
    EXPECT_EQ(result_error(download(target.string())), "下载批量生图结果失败: 401 Unauthorized");
    EXPECT_TRUE(stored()); // the batch service's 401 is not the console's
    console().fail_next("GET /v1/images/batches/job_1/download", ConsoleFault::drop_after_apply());
    EXPECT_EQ(result_error(download(target.string())), "读取批量生图结果失败");
    EXPECT_EQ(file_text(target), "older archive");
    EXPECT_EQ(entries(), std::vector<fs::path>{"foxes.zip"});

    // A folder gone since the dialog: the system's text, and the folder is not made.
    const fs::path gone = m_dir.path() / "gone" / "foxes.zip";
    const std::string missing = result_error(download(gone.string()));
    EXPECT_TRUE(missing.starts_with("保存批量生图结果失败: ")) << missing;
    EXPECT_FALSE(fs::exists(m_dir.path() / "gone"));
}

TEST_F(QuvixBatchResults, SingleImagesAreBoundedInSize) {
    std::string image(kMaxBatchImageContentBytes, 'i');
    std::string type = "image/png; charset=binary";
    console().on("GET /v1/images/batches/job_1/items/it-2/content", [&image, &type](const auto&) {
        return StubReply{200, image, type};
    });
    auto content = get_quvix_batch_image_item_content("7", "job_1", "it-2", 3);
    ASSERT_TRUE(content) << content.error().display();
    EXPECT_EQ((*content)["mimeType"], "image/png; charset=binary");
    EXPECT_EQ((*content)["data"].get_ref<const std::string&>().size(), kMaxBatchImageContentBytes / 3 * 4);
    EXPECT_EQ(console().requests().back().target, "/v1/images/batches/job_1/items/it-2/content?image_index=3");

    image.push_back('i');
    EXPECT_EQ(result_error(get_quvix_batch_image_item_content("7", "job_1", "it-2", 0)),
              "单张批量生图结果过大，请下载任务压缩包查看");
    image = "hi";
    EXPECT_EQ((*get_quvix_batch_image_item_content("7", "job_1", "it-2", 0))["data"], "aGk=");
    // A content type that is not plain visible ASCII is not passed on.
    type = "image/p\xc3\xa9ng";
    EXPECT_EQ((*get_quvix_batch_image_item_content("7", "job_1", "it-2", 0))["mimeType"], "application/octet-stream");

    // The head came and the body broke off: a reply that could not be read.
    console().fail_next("GET /v1/images/batches/job_1/items/it-2/content", ConsoleFault::cut(200));
    EXPECT_EQ(result_error(get_quvix_batch_image_item_content("7", "job_1", "it-2", 0)), "读取批量生图结果失败");

    const std::size_t before = console().requests().size();
    for (const auto& [batch, item, index] : std::vector<std::tuple<const char*, const char*, int>>{
             {"job_1", "it-2", 4}, {"job.1", "it-2", 0}, {"job_1", "", 0}})
        EXPECT_EQ(result_error(get_quvix_batch_image_item_content("7", batch, item, static_cast<std::uint8_t>(index))),
                  "批量生图结果编号无效");
    EXPECT_EQ(console().requests().size(), before);
}

TEST_F(QuvixBatchResults, TheCommandsReadTheirArgumentsAndOpenThePlatformDialog) {
    app::NullEventSink events;
    app::Application application{events, 2, 2};
    const auto table = assembly::build_command_table();
    const fs::path target = m_dir.path() / "from-dialog.zip";
    std::string proposed;
    platform::testing::set_save_file_hook([&](const auto&, const std::string& name) {
        proposed = name;
        return Result<std::optional<std::string>>(std::optional<std::string>(target.string()));
    });
    auto saved = test::call_command(table, application, "download_quvix_batch_image",
                                    Json{{"keyId", "7"}, {"batchId", "job_1"}, {"defaultName", ""}});
    platform::testing::set_save_file_hook(nullptr);
    EXPECT_EQ(saved, std::make_pair(true, Json(target.string())));
    EXPECT_EQ(proposed, "quvix-batch-job_1.zip");
    EXPECT_EQ(file_text(target), m_archive);

    const std::vector<std::tuple<const char*, Json, const char*>> refused = {
        {"get_quvix_batch_image_item_content",
         Json{{"keyId", "7"}, {"batchId", "j"}, {"itemId", "i"}, {"imageIndex", 256}},
         "invalid args `imageIndex` for command `get_quvix_batch_image_item_content`: invalid value: integer `256`, "
         "expected u8"},
        {"quvix_generate_image", Json{{"request", {{"groupId", 3}, {"model", "m"}, {"prompt", "p"}, {"count", 300}}}},
         "invalid args `request` for command `quvix_generate_image`: invalid value: integer `300`, expected u8"},
        {"quvix_batch_image_request", Json{{"request", {{"method", "GET"}}}},
         "invalid args `request` for command `quvix_batch_image_request`: missing field `keyId`"},
    };
    for (const auto& [name, args, text] : refused)
        EXPECT_EQ(test::call_command(table, application, name, args), std::make_pair(false, Json(text))) << name;
}

struct ArchiveRecordingSink final : app::DownloadSink {
    bool begun = false;
    std::string bytes;
    bool begin() override {
        begun = true;
        return true;
    }
    bool write(std::string_view chunk) override {
        EXPECT_TRUE(begun);
        bytes.append(chunk);
        return true;
    }
};

TEST_F(QuvixBatchResults, WithoutASaveDialogTheBrowserGetsAOneTimeDownloadForTheAccountThatAsked) {
    app::NullEventSink events;
    app::Application application{events, 2, 2};
    const auto table = assembly::build_command_table();
    platform::testing::set_save_file_hook([](const auto&, const std::string&) -> Result<std::optional<std::string>> {
        return std::unexpected(platform::not_supported("save dialog"));
    });
    struct HookReset {
        ~HookReset() { platform::testing::set_save_file_hook(nullptr); }
    } reset_hook;
    const auto ask = [&](const char* batch) {
        return test::call_command(table, application, "download_quvix_batch_image",
                                  Json{{"keyId", "7"}, {"batchId", batch}, {"defaultName", "foxes"}});
    };
    const auto ticket_of = [](const Json& answer) {
        const std::string url = answer.value("browserDownload", "");
        EXPECT_TRUE(url.starts_with("/download/")) << answer.dump();
        return url.substr(std::min<std::size_t>(url.size(), 10));
    };

    auto [ok, answer] = ask("job_1");
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_EQ(answer["fileName"], "foxes.zip");
    const std::string ticket = ticket_of(answer);
    EXPECT_EQ(ticket.size(), 32u);
    auto& tickets = app::download_tickets(application);
    auto download = tickets.take(ticket);
    ASSERT_TRUE(download);
    EXPECT_FALSE(tickets.take(ticket)) << "one use only";
    EXPECT_EQ(download->content_type, "application/zip");
    EXPECT_EQ(console().arrivals("GET /v1/images/batches/job_1/download"), 0u)
        << "nothing is fetched before the browser asks";
    ArchiveRecordingSink sink;
    ASSERT_TRUE(download->run(sink));
    EXPECT_TRUE(sink.bytes == m_archive);
    EXPECT_EQ(console().requests().back().headers.at("authorization"), "Bearer sk-batchsecret0123456789");

    // A job id that is not plain is refused before any ticket or request.
    const std::size_t before = console().requests().size();
    for (const char* hostile : {"job.1", "../x", ""}) {
        EXPECT_EQ(ask(hostile), std::make_pair(false, Json("批量生图任务编号无效"))) << hostile;
        EXPECT_EQ(result_error(prepare_quvix_batch_archive_download("7", hostile, "x")), "批量生图任务编号无效");
    }
    EXPECT_EQ(console().requests().size(), before);
    EXPECT_EQ(tickets.open_count(), 0u);

    // Prepared for one account, worth nothing after a sign-out or for another account.
    auto signed_out = tickets.take(ticket_of(ask("job_1").second));
    auto switched = tickets.take(ticket_of(ask("job_1").second));
    ASSERT_TRUE(signed_out && switched);
    const std::size_t fetched = console().arrivals("GET /v1/images/batches/job_1/download");
    ASSERT_TRUE(delete_stored_quvix_session());
    ArchiveRecordingSink none;
    EXPECT_EQ(result_error(signed_out->run(none)), "Quvix 账号已变更，请重新下载");
    StoredQuvixSession other;
    other.email = "bob@example.com";
    other.access_token = "bob-token";
    ASSERT_TRUE(save_stored_quvix_session(other));
    EXPECT_EQ(result_error(switched->run(none)), "Quvix 账号已变更，请重新下载");
    EXPECT_FALSE(none.begun);
    EXPECT_EQ(console().arrivals("GET /v1/images/batches/job_1/download"), fetched);
}

} // namespace
} // namespace quvix::services::quvix_console
