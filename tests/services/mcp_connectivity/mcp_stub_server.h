/*
 * Runs an HTTP server on a free loopback port in its own thread, with one path per behaviour, so a
 * test picks a behaviour by picking a URL. Most paths answer at once with a fixed status or body.
 * The SSE pair works together: a POST to /message queues its answer in a shared outbox and the
 * open /sse stream sends it. One mutex guards the outbox, the POST counter and the stop flag,
 * since handlers run on the server's worker threads. The constructor returns once the server is
 * running, and the destructor wakes waiting handlers before it stops the server and joins the
 * thread.
 */
#pragma once
// A loopback stand-in for MCP servers that misbehave in the ways a connectivity check must
// read: authorization refusals, error statuses, and an SSE server whose "endpoint" event
// names a message endpoint of the test's choice. Its SSE server answers `initialize` over
// the stream like a real one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "core/codec/json.h"

namespace quvix::test {

class McpStubServer {
  public:
    McpStubServer() {
        m_server.Post("/401-challenge", [](const httplib::Request&, httplib::Response& res) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Bearer realm=\"mcp\", error=\"invalid_token\"");
        });
        m_server.Post("/401-bare", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
        m_server.Post("/401-nonascii", [](const httplib::Request&, httplib::Response& res) {
            res.status = 401;
            // The two escaped bytes are the UTF-8 form of one accented letter, so the header value
            // is not plain ASCII.
            res.set_header("WWW-Authenticate", "Bearer realm=\"caf\xc3\xa9\"");
        });
        m_server.Post("/403", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
        // Answers to `initialize` whose media types are spelled in three ways.
        for (const auto& [path, type] :
             {std::pair{"/json-charset", "application/json; charset=utf-8"},
              std::pair{"/json-capitals", "Application/JSON"}, std::pair{"/json-as-text", "text/plain"}})
            m_server.Post(path, [type](const httplib::Request&, httplib::Response& res) {
                // The id is fixed at 0 whatever the request carried, so this answers only a client
                // that numbers its `initialize` 0.
                res.set_content(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26"}})", type);
            });
        m_server.Post("/500", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        m_server.Get("/405", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
        m_server.Delete("/405", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
        m_server.Delete("/401-bare", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
        // Accepts the connection, never answers.
        m_server.Post("/silent", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            // The wait releases the mutex, so other handlers go on meanwhile. It ends at shutdown
            // or after 20 seconds, and a client with a shorter limit gives up first.
            m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_stopping; });
            res.status = 500;
        });
        m_server.Get("/sse", [this](const httplib::Request& req, httplib::Response& res) {
            // The parameter arrives percent-decoded and is passed on unchecked:
            // endpoint=/message%3Fs%3D9 becomes /message?s=9, and a full URL of another origin
            // goes out as it stands.
            std::string endpoint = req.has_param("endpoint") ? req.get_param_value("endpoint") : "/message?s=1";
            res.set_chunked_content_provider(
                "text/event-stream", [this, endpoint](std::size_t, httplib::DataSink& sink) {
                    std::string first = "event: endpoint\ndata: " + endpoint + "\n\n";
                    if (!sink.write(first.data(), first.size())) return false;
                    std::unique_lock lock(m_mutex);
                    while (!m_stopping) {
                        // The event is taken out under the lock but written without it, so a slow
                        // reader cannot block the POST handler. The loop then looks again before
                        // waiting, which empties the queue first.
                        if (!m_outbox.empty()) {
                            std::string event = "event: message\ndata: " + m_outbox.front() + "\n\n";
                            m_outbox.pop_front();
                            lock.unlock();
                            if (!sink.write(event.data(), event.size())) return false;
                            lock.lock();
                            continue;
                        }
                        // No predicate is needed, as the loop checks everything again after any
                        // wake-up. The 50 ms bound is what lets a stream with no traffic notice
                        // that its client has gone.
                        m_changed.wait_for(lock, std::chrono::milliseconds(50));
                        if (!sink.is_writable()) return false;
                    }
                    sink.done();
                    return true;
                });
        });
        m_server.Post("/message", [this](const httplib::Request& req, httplib::Response& res) {
            auto message = parse_json(req.body);
            std::lock_guard lock(m_mutex);
            // Counts each POST, even one whose body does not parse, so a count of 0 means that
            // nothing was sent here.
            ++m_message_posts;
            if (message && message->contains("id") && message->value("method", "") == "initialize") {
                Json answer = {{"jsonrpc", "2.0"},
                               {"id", (*message)["id"]},
                               {"result",
                                {{"protocolVersion", "2025-03-26"},
                                 {"capabilities", Json::object()},
                                 {"serverInfo", {{"name", "stub"}, {"version", "1"}}}}}};
                m_outbox.push_back(to_json_compact(answer));
                m_changed.notify_all();
            }
            // The reply only acknowledges receipt; the answer itself travels over the stream.
            // Notifications and other methods get this and nothing more.
            res.status = 202;
            res.set_content("Accepted", "text/plain");
        });
        // Binding comes before the thread starts, so the port is known by the time a test asks for
        // a URL.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~McpStubServer() {
        {
            // Set under the mutex, so a handler about to wait cannot miss it. Without this step
            // the join below would wait for /silent to run out its time and for open streams to
            // lose their clients.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_changed.notify_all();
        }
        m_server.stop();
        m_thread.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    int port() const { return m_port; }
    int message_posts() {
        std::lock_guard lock(m_mutex);
        return m_message_posts;
    }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_outbox;
    int m_message_posts = 0;
    bool m_stopping = false;
};

} // namespace quvix::test
