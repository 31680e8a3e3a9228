#include "services/quvix_console/fake_quvix_console.h"

#include "core/text/ascii.h"

namespace quvix::testing {

FakeQuvixConsole::FakeQuvixConsole(const std::string& scratch_dir)
    : m_cert(create_signin_test_certificate(scratch_dir)) {
    m_server = std::make_unique<StubServer>(
        [this](httplib::Server& s) {
            const auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
            s.Get(".*", handler);
            s.Post(".*", handler);
            s.Put(".*", handler);
            s.Delete(".*", handler);
        },
        &m_cert);
}

FakeQuvixConsole::~FakeQuvixConsole() {
    release_stalls();
    m_server.reset();
}

network::HttpClient FakeQuvixConsole::client() const {
    network::ClientOptions options;
    options.proxy_mode = network::ProxyMode::Direct;
    return *network::HttpClient::build(std::move(options));
}

void FakeQuvixConsole::add_account(std::string email, std::string password) {
    m_state.add_account(std::move(email), std::move(password));
}

void FakeQuvixConsole::expire_sessions() { m_state.expire_sessions(); }

void FakeQuvixConsole::use_alternative_names(bool on) { m_state.use_alternative_names(on); }

void FakeQuvixConsole::fail_next(const std::string& route, ConsoleFault fault) {
    std::lock_guard lock(m_mutex);
    m_faults[route].push_back(std::move(fault));
}

void FakeQuvixConsole::release_stalls() {
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_stall_cv.notify_all();
}

void FakeQuvixConsole::on(const std::string& route, std::function<StubReply(const StubRequest&)> handler) {
    std::lock_guard lock(m_mutex);
    m_routes[route] = std::move(handler);
}

std::size_t FakeQuvixConsole::arrivals(const std::string& route) const {
    std::lock_guard lock(m_mutex);
    auto it = m_arrivals.find(route);
    return it == m_arrivals.end() ? 0 : it->second;
}

std::vector<StubRequest> FakeQuvixConsole::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<ConsoleKey> FakeQuvixConsole::keys() const { return m_state.keys(); }

std::string FakeQuvixConsole::add_key(std::string name, std::string group) {
    return m_state.add_key(std::move(name), std::move(group));
}

std::string FakeQuvixConsole::issue_token(const std::string& email) { return m_state.issue_token(email); }

std::string FakeQuvixConsole::refresh_cookie_of(const std::string& email) const {
    return m_state.refresh_cookie_of(email);
}

void FakeQuvixConsole::serve(const httplib::Request& req, httplib::Response& res) {
    StubRequest recorded{req.method, req.path, req.get_header_value("Host"), req.body, {}};
    for (const auto& [name, value] : req.headers) recorded.headers[core::text::ascii_lower(name)] = value;
    recorded.target = req.target;
    const std::string route = req.method + " " + req.path;
    std::optional<ConsoleFault> fault;
    {
        std::lock_guard lock(m_mutex);
        ++m_arrivals[route];
        m_requests.push_back(recorded);
        if (auto it = m_faults.find(route); it != m_faults.end() && !it->second.empty()) {
            fault = std::move(it->second.front());
            it->second.pop_front();
        }
    }
    StubReply reply;
    if (fault && (fault->kind == ConsoleFault::Kind::Reply || fault->kind == ConsoleFault::Kind::CutReply)) {
        reply = fault->reply;
    } else if (fault && fault->kind == ConsoleFault::Kind::Stall) {
        std::unique_lock lock(m_mutex);
        m_stall_cv.wait(lock, [this] { return m_released; });
        res.status = 503;
        return;
    } else {
        reply = handle(recorded);
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (fault && (fault->kind == ConsoleFault::Kind::DropAfterApply || fault->kind == ConsoleFault::Kind::CutReply)) {
        // The change is made; the reply announces a body and ends before it: the client sees
        // the connection die mid-reply.
        const std::size_t length = reply.body.size() + 64;
        res.set_content_provider(length, "application/json",
                                 [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    res.set_content(reply.body, reply.content_type);
}

StubReply FakeQuvixConsole::handle(const StubRequest& req) {
    const std::string route = req.method + " " + req.path;
    std::function<StubReply(const StubRequest&)> custom;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_routes.find(route); it != m_routes.end()) custom = it->second;
    }
    if (custom) return custom(req);
    return m_state.handle(req);
}

} // namespace quvix::testing
