#pragma once
// What the bridge's connections and its lifetime share, not used outside this folder: the
// server that holds the connections (bridge_connection.cpp serves them, bridge.cpp starts and
// stops it).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <asio.hpp>
#include <openssl/crypto.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "shell/bridge.h"
#include "shell/bridge_framing.h"
#include "shell/web_assets.h"

namespace quvix::shell::bridge_detail {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One client connection (bridge_connection.cpp).
class Connection;

// Everything the connections share. Lives as long as the bridge, or longer while a task
// still holds a way to post its answer (answers for connections gone by then are dropped).
struct BridgeServer : std::enable_shared_from_this<BridgeServer> {
    app::Application& app;
    const app::CommandTable& table;
    EventHub& events;
    BridgeOptions options;
    const EmbeddedAssetSet& assets;
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> tokens; // label, token
    std::shared_ptr<spdlog::logger> log = core::log::log_target("quvix_lib::shell::bridge");

    // Touched on the server's thread only.
    std::unordered_set<Connection*> connections;
    bool shutting_down = false;
    std::size_t held_input_bytes = 0; // every connection's unused input, by capacity
    std::size_t held_body_bytes = 0;  // bodies reserved, from reading to parsing
    std::vector<std::weak_ptr<Connection>> body_waiters;

    // Closes the connection that has waited longest for a request, lingering ones first;
    // false when every connection is busy with a request.
    bool drop_idlest();
    // Drops idle connections until the unused input of all of them is within its bound.
    void shed_input();
    // Ends the oldest event streams until one more fits within the streams' own bound.
    void make_room_for_stream();
    // Room for a body of `bytes`: taken when it fits beside the others (or nothing else is
    // held), otherwise refused and the caller waits to be woken.
    bool take_body_bytes(std::size_t bytes);
    void give_back_body_bytes(std::size_t bytes);

    asio::io_context io{1};
    tcp::acceptor acceptor{io};

    BridgeServer(app::Application& a, const app::CommandTable& t, EventHub& e, BridgeOptions o)
        : app(a), table(t), events(e), options(o), assets(o.assets ? *o.assets : EmbeddedAssetSet::builtin()) {}

    // The window label whose token the request carries; none when it carries no valid one.
    std::optional<std::string> authorize(const Request& req) const {
        const std::string header = req.value("authorization");
        std::string_view value = trim(header);
        if (value.size() < 7 || core::text::ascii_lower(value.substr(0, 7)) != "bearer ") return std::nullopt;
        std::string_view presented = trim(value.substr(7));
        std::optional<std::string> match;
        // Every token is compared, in constant time, whatever matched before.
        for (const auto& [label, token] : tokens) {
            if (presented.size() == token.size() && CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0)
                match = label;
        }
        return match;
    }

    void begin_shutdown();
    void force_close_all();
    asio::awaitable<void> accept_loop();
};

} // namespace quvix::shell::bridge_detail
