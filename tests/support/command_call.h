#pragma once
// Calls one command through the dispatcher and waits for its answer.

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app/dispatch.h"

namespace quvix::test {

inline std::pair<bool, Json> call_command(const app::CommandTable& table, app::Application& app,
                                          const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
    auto fut = promise->get_future();
    app::CommandInvocation inv;
    inv.name = name;
    inv.payload = Payload::from_json(std::move(args));
    inv.responder = std::make_shared<app::CommandResponder>([promise](bool ok, Json v) {
        // What the page receives: an answer written straight as text is read back as JSON.
        if (is_raw_json_text(v)) v = Json::parse(to_json_compact(v));
        promise->set_value({ok, std::move(v)});
    });
    if (!app::dispatch_command(table, app, std::move(inv))) return {false, Json("not found")};
    return fut.get();
}

} // namespace quvix::test
