#pragma once
// The loopback server a browser sign-in's OAuth redirect comes back to, shared by every vendor
// whose sign-in opens one: it reads the browser's request, checks the sign-in's `state`, hands
// the first callback the sign-in accepts to it and answers the browser with the sign-in's page.
// Each sign-in brings its path, its pages and its rules for the other parameters.
//
// Invariants:
//  1. It listens on 127.0.0.1 only, with SO_REUSEADDR and never SO_REUSEPORT: a port another
//     program holds fails the bind.
//  2. Only a GET of the callback path reaches the sign-in; any other request is answered 404
//     with an empty body. A request is read up to 16 KiB, each read and each reply's write
//     within 10 s, and at most 16 connections are open at once.
//  3. A callback whose `state` is not exactly one value equal to the sign-in's (compared in
//     constant time; with `last_state_counts`, the last value given) is answered with the
//     wrong-state reply and reaches nobody.
//  4. Of the callbacks the sign-in accepts, the first one is taken; any later one is answered
//     with the repeat reply.
//  5. `stop` closes the listener before it returns. A take that ends the server closes it
//     before the sign-in makes its reply, so a slow reply holds no port. With a drain, the
//     open connections outlive the stop by that long at most.
//  6. Every request is handled on the server's one thread. The `finished` hook runs there once,
//     as the thread's last act, after the listener and every connection are closed; the
//     destructor stops the server and joins the thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvix::clients::shared::signin {

// Whether the host of a redirect address names this machine's loopback interface.
bool is_loopback_redirect_host(std::string_view host);

// The query of a request to the callback path, read as a form (network::form_query_pairs).
class CallbackQuery {
  public:
    explicit CallbackQuery(std::string_view query);

    // Every value of `key`, in the order given.
    std::vector<std::string> values(std::string_view key) const;
    // The value of `key` when it is given exactly once.
    std::optional<std::string> only(std::string_view key) const;
    bool repeats_a_key() const;

  private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

struct CallbackReply {
    // 0: none is written, the connection closes unanswered.
    int status = 404;
    std::string body;
    // Sent after the server's own; a name or value holding a line break is left out.
    std::vector<std::pair<std::string, std::string>> headers;
};

enum class CallbackEnd : std::uint8_t {
    Taken,   // a take ended the server
    Expired, // the lifetime passed
    Stopped, // `stop` or the destructor
    Failed,  // the listener failed; the hook's text says why
};

struct LoopbackCallbackOptions {
    std::string path;
    std::string expected_state;
    // Of every reply.
    std::string content_type = "text/html; charset=utf-8";
    // Whether every reply carries "Referrer-Policy: no-referrer" after "Cache-Control".
    bool referrer_policy = true;
    // A `state` given more than once is read as its last value, as a form reader keeping the
    // later of two pairs does; otherwise it must be given exactly once.
    bool last_state_counts = false;
    // The bare path, without a query, is answered as any other address.
    bool query_required = false;
    CallbackReply wrong_state{400, {}, {}};
    // The callback path asked for with another method than GET; none answers as any other address.
    std::optional<CallbackReply> wrong_method;
    CallbackReply repeated{404, {}, {}};
    // Whether the server ends with its take; otherwise it serves on until stopped or expired.
    bool ends_on_take = true;
    std::chrono::milliseconds lifetime{600'000};
    // After the lifetime or a stop, the connections still open may finish for this long (a
    // page being written still reaches the browser, a request being read is still answered);
    // zero closes them at once. The listener is closed at once either way.
    std::chrono::milliseconds drain{0};
    // A refusal of a callback with the right state; none accepts it. Unset accepts every one.
    std::function<std::optional<CallbackReply>(const CallbackQuery&)> judge;
    // The first accepted callback; the reply goes to the browser. It may take its time when
    // the server ends with it.
    std::function<CallbackReply(const CallbackQuery&)> take;
    std::function<void(CallbackEnd, const std::string& failure)> finished;
};

class LoopbackCallbackServer {
  public:
    LoopbackCallbackServer();
    ~LoopbackCallbackServer();
    LoopbackCallbackServer(const LoopbackCallbackServer&) = delete;
    LoopbackCallbackServer& operator=(const LoopbackCallbackServer&) = delete;

    // Binds 127.0.0.1:`port` (0: a port the system picks) and listens; the port, or the
    // system's reason.
    std::expected<std::uint16_t, std::string> bind(std::uint16_t port);
    std::uint16_t port() const;
    // Serves on a thread of its own; once per server, after a successful bind.
    void start(LoopbackCallbackOptions options);
    // Ends the server (the hook hears Stopped unless it had ended already); the listener is
    // closed when this returns. Safe from any thread, the server's own included, and again.
    void stop();

  private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace quvix::clients::shared::signin
