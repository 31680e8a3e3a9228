#include "commands/session_index.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/events.h"
#include "services/session/index/index_fixture.h"
#include "support/command_call.h"

namespace quvix {
namespace {

using services::session::index::test::SessionIndexTest;

class SessionIndexCommands : public SessionIndexTest {
  protected:
    SessionIndexCommands() { commands::register_session_index_commands(m_table); }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table;
};

TEST_F(SessionIndexCommands, SearchReadsItsArguments) {
    write_source("codex", "/s/a.jsonl", {"Hello index world"});
    auto [ok, value] = call("search_session_content", Json{{"query", "INDEX"}, {"providerIds", nullptr}});
    ASSERT_TRUE(ok) << value;
    ASSERT_EQ(value["hits"].size(), 1u);
    EXPECT_EQ(value["hits"][0]["sourcePath"], "/s/a.jsonl");
    EXPECT_EQ(value["status"], Json::parse(R"({"running":false,"processed":0,"total":0})"));

    auto [ok2, none] = call("search_session_content", Json{{"query", "index"}, {"providerIds", Json::array()}});
    ASSERT_TRUE(ok2);
    EXPECT_TRUE(none["hits"].empty());

    for (Json bad : {Json(-1), Json(1.5), Json("3")}) {
        auto [fine, error] = call("search_session_content", Json{{"query", "index"}, {"limit", bad}});
        EXPECT_FALSE(fine) << bad;
        EXPECT_TRUE(error.get<std::string>().starts_with("invalid args `limit` for command `search_session_content`"))
            << error;
    }
    auto [missing, error] = call("search_session_content", Json::object());
    EXPECT_FALSE(missing);
}

TEST_F(SessionIndexCommands, OverlongQueriesAreArgumentErrorsAndNothingIsLost) {
    write_source("codex", "/s/a.jsonl", {std::string(4096, 'q')});
    // 4 KiB is the bound: exactly that is searched, one byte more is refused, and a 30 MB
    // query answers the argument error without being lowercased or searched.
    auto [ok, value] = call("search_session_content", Json{{"query", std::string(4096, 'Q')}});
    ASSERT_TRUE(ok) << value;
    EXPECT_EQ(value["hits"].size(), 1u);
    for (std::size_t size : {std::size_t{4097}, std::size_t{30} << 20}) {
        auto [fine, error] = call("search_session_content", Json{{"query", std::string(size, 'q')}});
        EXPECT_FALSE(fine) << size;
        EXPECT_EQ(error, "invalid args `query` for command `search_session_content`: text longer than 4096 bytes");
    }
    // The index is untouched: the next search finds the same source.
    auto [again, after] = call("search_session_content", Json{{"query", "qqq"}});
    ASSERT_TRUE(again);
    EXPECT_EQ(after["hits"].size(), 1u);
}

TEST_F(SessionIndexCommands, ClearAnswersTrue) {
    write_source("codex", "/s/a.jsonl", {"x"});
    auto [ok, value] = call("clear_session_index", Json::object());
    ASSERT_TRUE(ok) << value;
    EXPECT_EQ(value, Json(true));
    EXPECT_FALSE(std::filesystem::exists(services::session::index::session_index_path()));
}

} // namespace
} // namespace quvix
