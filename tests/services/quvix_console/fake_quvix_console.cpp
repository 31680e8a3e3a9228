#include "services/quvix_console/fake_quvix_console.h"

#include <fmt/format.h>

#include "core/codec/json.h"
#include "core/text/ascii.h"

namespace quvix::testing {

namespace {

StubReply json_reply(int status, const Json& body) { return StubReply{status, body.dump()}; }

StubReply unauthorized() { return json_reply(401, Json{{"success", false}, {"message", "unauthorized"}}); }

std::string cookie_value(const std::string& header, const std::string& name) {
    const std::string prefix = name + "=";
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string part(core::text::trim_ascii(std::string_view(header).substr(at, end - at)));
        if (part.starts_with(prefix)) return part.substr(prefix.size());
        at = end + 1;
    }
    return {};
}

} // namespace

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
    std::lock_guard lock(m_mutex);
    m_passwords[std::move(email)] = std::move(password);
}

void FakeQuvixConsole::expire_sessions() {
    std::lock_guard lock(m_mutex);
    m_tokens.clear();
}

void FakeQuvixConsole::use_alternative_names(bool on) {
    std::lock_guard lock(m_mutex);
    m_alternative_names = on;
}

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

std::vector<ConsoleKey> FakeQuvixConsole::keys() const {
    std::lock_guard lock(m_mutex);
    return m_keys;
}

std::string FakeQuvixConsole::add_key(std::string name, std::string group) {
    std::lock_guard lock(m_mutex);
    ConsoleKey key{std::to_string(++m_serial), std::move(name), std::move(group),
                   fmt::format("sk-old{:032}", m_serial)};
    m_keys.push_back(key);
    return key.id;
}

std::string FakeQuvixConsole::issue_token(const std::string& email) {
    std::lock_guard lock(m_mutex);
    const std::string token = fmt::format("at-{}-{}", email, ++m_serial);
    m_tokens[token] = email;
    m_cookies[fmt::format("rc{}", m_serial)] = email;
    return token;
}

std::string FakeQuvixConsole::refresh_cookie_of(const std::string& email) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [cookie, owner] : m_cookies)
        if (owner == email) return "qx_refresh=" + cookie;
    return {};
}

std::optional<std::string> FakeQuvixConsole::bearer_account(const StubRequest& req) const {
    auto it = req.headers.find("authorization");
    if (it == req.headers.end() || !it->second.starts_with("Bearer ")) return std::nullopt;
    auto found = m_tokens.find(it->second.substr(7));
    if (found == m_tokens.end()) return std::nullopt;
    return found->second;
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
    if (fault && fault->kind == ConsoleFault::Kind::Reply) {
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
    if (fault && fault->kind == ConsoleFault::Kind::DropAfterApply) {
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

    std::lock_guard lock(m_mutex);
    const char* token_key = m_alternative_names ? "accessToken" : "access_token";
    if (route == "POST /api/user/login") {
        auto body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("username") || !body.contains("password"))
            return json_reply(400, Json{{"success", false}, {"message", "bad request"}});
        auto it = m_passwords.find(body["username"].get<std::string>());
        if (it == m_passwords.end() || it->second != body["password"].get<std::string>())
            return json_reply(200, Json{{"success", false}, {"message", "用户名或密码错误"}});
        const std::string token = fmt::format("at-{}-{}", it->first, ++m_serial);
        const std::string cookie = fmt::format("rc{}", m_serial);
        m_tokens[token] = it->first;
        m_cookies[cookie] = it->first;
        StubReply reply = json_reply(
            200, Json{{"success", true},
                      {"data", {{token_key, token}, {"session", {{"sid", fmt::format("sid-{}", m_serial)}}}}}});
        reply.headers.emplace_back("Set-Cookie", "qx_refresh=" + cookie + "; Path=/; HttpOnly; Secure");
        reply.headers.emplace_back("Set-Cookie", "qx_lang=zh; Path=/");
        return reply;
    }
    if (route == "POST /api/user/auth/refresh") {
        auto cookie = req.headers.find("cookie");
        const std::string value = cookie == req.headers.end() ? "" : cookie_value(cookie->second, "qx_refresh");
        auto owner = m_cookies.find(value);
        if (owner == m_cookies.end()) return unauthorized();
        const std::string token = fmt::format("at-{}-{}", owner->second, ++m_serial);
        m_tokens[token] = owner->second;
        return json_reply(200, Json{{"success", true}, {"data", {{token_key, token}}}});
    }
    if (route == "POST /api/user/auth/logout") {
        if (auto who = bearer_account(req)) std::erase_if(m_tokens, [&](const auto& e) { return e.second == *who; });
        return json_reply(200, Json{{"success", true}});
    }
    if (route == "GET /api/reset_password") return json_reply(200, Json{{"success", true}});

    auto who = bearer_account(req);
    if (!who) return unauthorized();
    if (route == "GET /api/user/self") {
        // Numbers as text, as some console versions send them.
        return json_reply(
            200, Json{{"success", true}, {"data", {{"email", *who}, {"quota", "500000"}, {"used_quota", 1250}}}});
    }
    if (route == "GET /api/token/") {
        Json items = Json::array();
        for (const auto& k : m_keys)
            items.push_back(Json{{"id", k.id},
                                 {"name", k.name},
                                 {"group", k.group},
                                 {"status", k.status},
                                 {"key", k.key.substr(0, 5) + "***" + k.key.substr(k.key.size() - 4)}});
        return json_reply(200, Json{{"success", true}, {"data", {{"items", items}, {"total", m_keys.size()}}}});
    }
    if (route == "POST /api/token/") {
        auto body = Json::parse(req.body, nullptr, false);
        ConsoleKey key{std::to_string(++m_serial), body.value("name", std::string("key")),
                       body.value("group", std::string("default")), fmt::format("sk-fake{:032}", m_serial)};
        key.allow_ips = body.value("allow_ips", std::string());
        m_keys.push_back(key);
        return json_reply(200, Json{{"success", true}, {"data", {{"id", key.id}, {"name", key.name}}}});
    }
    if (route == "PUT /api/token/") {
        auto body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("id"))
            return json_reply(400, Json{{"success", false}, {"message", "bad"}});
        const std::string id = body["id"].dump();
        for (auto& k : m_keys)
            if (k.id == id) {
                if (req.target.find("status_only=true") != std::string::npos) {
                    k.status = body.value("status", k.status);
                } else {
                    k.name = body.value("name", k.name);
                    k.group = body.value("group", k.group);
                    k.allow_ips = body.value("allow_ips", k.allow_ips);
                }
                return json_reply(200, Json{{"success", true}});
            }
        return json_reply(200, Json{{"success", false}, {"message", "令牌不存在"}});
    }
    if (req.method == "GET" && req.path.starts_with("/api/token/") && req.path.size() > 11) {
        const std::string id = req.path.substr(11);
        for (const auto& k : m_keys)
            if (k.id == id)
                return json_reply(200, Json{{"success", true},
                                            {"data",
                                             {{"id", std::stoll(id)},
                                              {"name", k.name},
                                              {"group", k.group},
                                              {"status", k.status},
                                              {"allow_ips", k.allow_ips},
                                              {"key", k.key.substr(0, 5) + "***"}}}});
        return json_reply(200, Json{{"success", false}, {"message", "令牌不存在"}});
    }
    if (req.method == "POST" && req.path.starts_with("/api/token/") && req.path.ends_with("/key")) {
        const std::string id = req.path.substr(11, req.path.size() - 11 - 4);
        for (const auto& k : m_keys)
            if (k.id == id)
                return json_reply(200, Json{{"success", true}, {"data", {{"id", std::stoll(id)}, {"key", k.key}}}});
        return json_reply(200, Json{{"success", false}, {"message", "令牌不存在"}});
    }
    if (req.method == "DELETE" && req.path.starts_with("/api/token/")) {
        const std::string id = req.path.substr(std::string("/api/token/").size());
        const auto before = m_keys.size();
        std::erase_if(m_keys, [&](const ConsoleKey& k) { return k.id == id; });
        if (before == m_keys.size()) return StubReply{404, ""};
        return StubReply{200, ""};
    }
    return json_reply(404, Json{{"success", false}, {"message", "Not Found"}});
}

} // namespace quvix::testing
