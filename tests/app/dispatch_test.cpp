/*
 * Follows a call from its name and payload through the command table to its responder, first on
 * small tables built inside the tests and then on the table the application registers. Answers
 * arrive through a promise that the responder's callback fulfils, so a test can block on a future
 * whether the body ran in place or on a worker. The remaining tests cover the hand-over of
 * blocking work to the pool, including its exceptions, and binary answers, whose announced size,
 * pieces and JSON form must agree.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "shell/deep_link.h"
#include "support/temp_home.h"

using namespace quvix;

namespace {

struct Answer {
    bool ok = false;
    Json value;
};

// Dispatches one call and waits for its answer (tasks answer from another thread).
struct Harness {
    app::NullEventSink events;
    app::Application app{events, 4, 4};
    app::CommandTable table;

    std::pair<bool, std::future<Answer>> call(std::string name, Json args) {
        // The callback shares ownership of the promise, so it outlives this function when a task
        // answers later.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto fut = promise->get_future();
        app::CommandInvocation inv;
        inv.name = std::move(name);
        inv.payload = Payload::from_json(std::move(args));
        inv.responder = std::make_shared<app::CommandResponder>([promise](bool ok, Json v) {
            // A second set_value would throw std::future_error, so this relies on the responder
            // passing on one answer only.
            promise->set_value(Answer{ok, std::move(v)});
        });
        bool known = app::dispatch_command(table, app, std::move(inv));
        // The flag tells whether the table had the name. For an unknown name no body runs to
        // fulfil the promise, so such callers look at the flag and leave the future alone.
        return {known, std::move(fut)};
    }
};

app::CommandEntry entry(std::string name, app::CommandKind kind, app::CommandInput input, app::CommandBody body) {
    return app::CommandEntry{std::move(name), kind, input, std::move(body)};
}

} // namespace

// The table holds one snake_case and one camelCase name, so the lookup of "query_provider_usage"
// shows that no spelling is converted into the other. The other misses differ by case, a trailing
// space, a missing last letter or are empty.
TEST(Dispatcher, MatchesNamesExactly) {
    Harness h;
    h.table.add(entry("get_providers", app::CommandKind::InPlace, app::CommandInput::Read,
                      [](app::CommandContext&) -> app::CommandOutcome { return Json(1); }));
    h.table.add(entry("queryProviderUsage", app::CommandKind::InPlace, app::CommandInput::Read,
                      [](app::CommandContext&) -> app::CommandOutcome { return Json(2); }));

    for (const char* unknown : {"GET_PROVIDERS", "get_providers ", "get_provider", "", "query_provider_usage"}) {
        auto [known, fut] = h.call(unknown, Json::object());
        EXPECT_FALSE(known) << unknown;
    }
    EXPECT_EQ(app::command_not_found_text("GET_PROVIDERS"), "Command GET_PROVIDERS not found");
    auto [known, fut] = h.call("queryProviderUsage", Json::object());
    ASSERT_TRUE(known);
    EXPECT_EQ(fut.get().value, Json(2));
}

// A bad argument does not make the command unknown: dispatch returns true and the fault travels
// through the responder. The first call leaves the key out and the second gives it the wrong type;
// both texts start with the same prefix naming key and command.
TEST(Dispatcher, ArgumentFaultIsAnsweredAndNameStillKnown) {
    Harness h;
    h.table.add(entry("switch_provider", app::CommandKind::Task, app::CommandInput::Read,
                      [](app::CommandContext& ctx) -> app::CommandOutcome {
                          auto app = ctx.args().get<std::string>("app");
                          // The body hands the argument error on unchanged, so the full text
                          // expected below comes from the argument reader and not from this
                          // lambda.
                          if (!app) return app::fail_with(app.error());
                          return Json(*app);
                      }));
    auto [known, fut] = h.call("switch_provider", Json::object());
    EXPECT_TRUE(known);
    auto answer = fut.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(
        answer.value,
        Json("invalid args `app` for command `switch_provider`: command switch_provider missing required key app"));

    auto [known2, fut2] = h.call("switch_provider", Json{{"app", 5}});
    auto wrong = fut2.get();
    EXPECT_EQ(wrong.value,
              Json("invalid args `app` for command `switch_provider`: invalid type: integer `5`, expected a string"));
}

// The second task has to run while the first still occupies a worker, so the harness must have
// room for at least two tasks at once.
TEST(Dispatcher, TaskReturnsBeforeBodyRunsAndLaterCallMayAnswerFirst) {
    Harness h;
    std::promise<void> release_first;
    // A shared future can be copied into the body, which a plain std::future does not allow.
    auto first_gate = release_first.get_future().share();
    h.table.add(entry("slow_or_fast", app::CommandKind::Task, app::CommandInput::Read,
                      [first_gate](app::CommandContext& ctx) -> app::CommandOutcome {
                          auto wait = ctx.args().get<bool>("wait");
                          if (*wait) first_gate.wait();
                          return Json(*wait ? "first" : "second");
                      }));
    auto [k1, first] = h.call("slow_or_fast", Json{{"wait", true}});
    auto [k2, second] = h.call("slow_or_fast", Json{{"wait", false}});
    EXPECT_TRUE(k1 && k2);
    EXPECT_EQ(second.get().value, Json("second")); // answered while the first still runs
    // A zero wait only asks for the state: timeout means that the first answer is not there yet.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Without this the first body would wait for ever and the get() below would never return.
    release_first.set_value();
    EXPECT_EQ(first.get().value, Json("first"));
}

// The call sends two keys, yet the body counts 0, so a command declared Unused is not shown what
// was sent. An empty object and a JSON null both have size 0, so the test does not fix which of
// them the body sees.
TEST(Dispatcher, TaskThatReadsNothingIgnoresPayload) {
    Harness h;
    h.table.add(entry("get_settings", app::CommandKind::Task, app::CommandInput::Unused,
                      [](app::CommandContext& ctx) -> app::CommandOutcome { return Json(ctx.payload.json.size()); }));
    auto [k, fut] = h.call("get_settings", Json{{"x", 1}, {"y", 2}});
    EXPECT_EQ(fut.get().value, Json(0));
}

// The later reply is dropped without reaching the callback, even though it differs in both status
// and value.
TEST(Dispatcher, ResponderAnswersOnce) {
    int calls = 0;
    app::CommandResponder r([&](bool, Json) { ++calls; });
    r.reply(true, Json(1));
    r.reply(false, Json("late"));
    EXPECT_EQ(calls, 1);
}

// The registered table may only hold commands of the web interface's fixed list, with the
// kind that list gives; everything else must be answered as not found.
TEST(CommandTable, RegisteredCommandsMatchTheFixedList) {
    // The included list supplies brace initialisers for this aggregate, so the order of the fields
    // must match the order of the values in its rows.
    struct Spec {
        const char* name;
        app::CommandKind kind;
        bool reads_invocation;
    };
    static const Spec all[] = {
#include "app/command_table_list.inc"
    };
    // The counts guard the list itself: 73 in-place commands and 351 tasks make 424, and 55 of
    // those tasks do not read their invocation. A changed list needs these numbers changed with
    // it.
    ASSERT_EQ(std::size(all), 424u);
    std::size_t in_place = 0, tasks = 0, silent = 0;
    std::map<std::string, const Spec*> by_name;
    for (const auto& s : all) {
        by_name[s.name] = &s;
        (s.kind == app::CommandKind::Task ? tasks : in_place)++;
        if (s.kind == app::CommandKind::Task && !s.reads_invocation) ++silent;
    }
    // A repeated name would overwrite its earlier entry in the map, so a map as large as the array
    // proves the names distinct.
    EXPECT_EQ(by_name.size(), 424u);
    EXPECT_EQ(in_place, 73u);
    EXPECT_EQ(tasks, 351u);
    EXPECT_EQ(silent, 55u);

    app::CommandTable table = assembly::build_command_table();
    EXPECT_GE(table.size(), 1u);
    for (const app::CommandEntry* e : table.entries()) {
        auto it = by_name.find(e->name);
        ASSERT_NE(it, by_name.end()) << "not a command of the web interface: " << e->name;
        EXPECT_EQ(e->kind, it->second->kind) << e->name;
        // Whether the invocation is read is compared for tasks only; for an in-place command the
        // list's flag is not checked against the table.
        if (e->kind == app::CommandKind::Task) {
            EXPECT_EQ(e->reads_invocation(), it->second->reads_invocation) << e->name;
        }
    }
    // With the shell's pending-link pair added, every name of the list is answered.
    app::NullEventSink no_events;
    shell::DeepLinkIntake intake{no_events, [](std::string_view) -> Result<Json> { return Json(nullptr); }};
    shell::register_deep_link_commands(table, intake);
    for (const auto& s : all) EXPECT_NE(table.find(s.name), nullptr) << "no command answers " << s.name;
    // All 424 distinct names were just looked up, so an equal size leaves no room for an extra
    // entry.
    EXPECT_EQ(table.size(), 424u);
}

// The registered in-place handlers: the first key read names the fault, and a handler that
// reads nothing answers alike whatever the page sends, a bytes payload included.
TEST(CommandTable, InPlaceHandlersReadTheirKeysInOrderAndIgnoreWhatTheyDoNotRead) {
    // Declared first, so it is in place before the application and its handlers exist and is torn
    // down after them.
    test::TempHome home;
    Harness h;
    h.table = assembly::build_command_table();
    // Like Harness::call, but it takes a finished Payload, because raw bytes cannot be passed as
    // Json, and it waits for the answer itself.
    auto answer = [&](const std::string& name, Payload payload) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto fut = promise->get_future();
        app::CommandInvocation inv;
        inv.name = name;
        inv.payload = std::move(payload);
        inv.responder = std::make_shared<app::CommandResponder>([promise](bool ok, Json v) {
            promise->set_value(Answer{ok, std::move(v)});
        });
        EXPECT_TRUE(app::dispatch_command(h.table, h.app, std::move(inv))) << name;
        return fut.get();
    };
    struct Fault {
        const char* command;
        Json args;
        const char* key;
    };
    // Each row names the key that must be blamed. With only "content" given, the missing "kind" is
    // reported; with a valid "kind", reading gets as far as "enabled". An unknown layout, a
    // missing layout and a null backupId are all faults of their key.
    const Fault faults[] = {
        {"set_hermes_memory", Json::object(), "kind"},
        {"set_hermes_memory", Json{{"content", "x"}}, "kind"},
        {"set_hermes_memory_enabled", Json{{"kind", "user"}}, "enabled"},
        {"tray_panel_layout", Json{{"layout", "wide"}}, "layout"},
        {"tray_panel_layout", Json{{"app", 1}}, "layout"},
        {"delete_skill_backup", Json{{"backupId", nullptr}}, "backupId"},
    };
    for (const auto& f : faults) {
        auto a = answer(f.command, Payload::from_json(f.args));
        EXPECT_FALSE(a.ok) << f.command;
        ASSERT_TRUE(a.value.is_string()) << a.value;
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // rest of the text differs between a missing and a wrong value.
        EXPECT_EQ(a.value.get<std::string>().rfind(
                      std::string("invalid args `") + f.key + "` for command `" + f.command + "`", 0),
                  0u)
            << a.value;
    }
    for (const char* command : {"is_lightweight_mode", "get_session_usage_last_sync", "get_upstream_proxy_status",
                                "take_tray_navigation", "get_quvix_endpoint", "tray_panel_hide"}) {
        // The answer to an empty object is the yardstick for the other two. Its value is not
        // checked, only that the call succeeds and that the other payloads change nothing.
        auto plain = answer(command, Payload::from_json(Json::object()));
        EXPECT_TRUE(plain.ok) << command << " " << plain.value;
        auto keyed = answer(command, Payload::from_json(Json{{"app", 7}, {"unused", {1, 2}}}));
        auto bytes = answer(command, Payload::from_bytes("\x01raw"));
        EXPECT_EQ(std::make_pair(keyed.ok, keyed.value), std::make_pair(plain.ok, plain.value)) << command;
        EXPECT_EQ(std::make_pair(bytes.ok, bytes.value), std::make_pair(plain.ok, plain.value)) << command;
    }
}

// A body's blocking work runs on the blocking pool, not on the calling thread, and the caller
// gets back exactly what the work returned or threw.
TEST(RunBlocking, HandsBackTheResultOrTheExceptionFromAPoolThread) {
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    const auto caller = std::this_thread::get_id();

    // A unique_ptr cannot be copied, so this also shows that the result is moved all the way back
    // to the caller.
    auto moved = app::run_blocking(app, [&] {
        EXPECT_NE(std::this_thread::get_id(), caller);
        return std::make_unique<std::string>("from the pool");
    });
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(*moved, "from the pool");

    // A default id stands for no thread. Finding another value right after the call shows that the
    // job had finished before run_blocking returned, also for a job without a result.
    std::thread::id ran_on;
    app::run_blocking(app, [&] { ran_on = std::this_thread::get_id(); });
    EXPECT_NE(ran_on, std::thread::id{});
    EXPECT_NE(ran_on, caller);

    EXPECT_THROW(
        {
            try {
                app::run_blocking(app, []() -> int { throw std::runtime_error("disk gone"); });
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "disk gone");
                // Thrown again so that EXPECT_THROW still sees the exception after its text has
                // been checked here.
                throw;
            }
        },
        std::runtime_error);
    // The pool's one thread is free again after a throw.
    EXPECT_EQ(app::run_blocking(app, [] { return 7; }), 7);

    // A command's job that throws answers the command's fixed prefix and what it said; the
    // next call through the same frame answers normally.
    auto failed = app::run_blocking_command(
        app, "用量查询任务失败: ", []() -> app::CommandOutcome { throw std::runtime_error("statement vanished"); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), Json("用量查询任务失败: statement vanished"));
    auto next = app::run_blocking_command(app, "用量查询任务失败: ", []() -> app::CommandOutcome { return Json(3); });
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, Json(3));
}

// A binary answer's length is told before its pieces are written (an HTTP answer's
// Content-Length): it must be the pieces' own, and they must be the bytes in order; a caller
// that takes only JSON gets the bytes' values in order.
TEST(Dispatch, ABinaryAnswerIsItsBytesAndTheirValuesAsJson) {
    // The lengths lie just below, at and just above 65536, and at and just above 262144, so an
    // error of one byte around these sizes shows; 0 covers the empty answer.
    for (std::size_t length : {0u, 1u, 65535u, 65536u, 65537u, 262144u, 262145u, 600000u}) {
        std::string bytes(length, '\0');
        // The i / 256 term shifts the pattern from one run of 256 bytes to the next: byte 0 is 0
        // and byte 256 is 1, where i * 37 alone would give 0 for both.
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 37 + i / 256) % 256);
        auto text = app::binary_answer(bytes);
        EXPECT_EQ(text->content_type(), "application/octet-stream");
        std::string joined, piece;
        for (std::size_t i = 0; i < text->piece_count(); ++i) {
            // The same string is reused for every piece, so write_piece must replace its content;
            // appending would repeat earlier bytes in the joined text.
            text->write_piece(i, piece);
            joined += piece;
        }
        EXPECT_EQ(text->size(), joined.size()) << length;
        EXPECT_EQ(joined, bytes) << length;
        Json expected = Json::array();
        // Going through unsigned char keeps bytes from 128 up positive: 0xFF is expected as 255,
        // not as -1.
        for (unsigned char c : bytes) expected.push_back(c);
        EXPECT_EQ(Json::parse(text->whole_json()), expected) << length;
    }
}
