/*
 * Plays the console from maps in memory: handle() picks a branch by method and path, reads or
 * changes the state and builds the JSON reply. A login trades a password for a bearer token and a
 * refresh cookie, the refresh route trades the cookie for further tokens, and the key routes ask
 * for a live token. The other public methods let a test prepare or inspect the same state without
 * a request. Each public method takes the one mutex, which is not recursive, so code that already
 * holds it must not call another of them. A single counter numbers sessions and keys alike, so no
 * two share a serial.
 */
#include "helpers/vendor_stub/quvix_console_state.h"

#include <fmt/format.h>

#include "core/codec/json.h"
#include "core/text/ascii.h"

namespace quvix::testing {

namespace {

StubReply console_json_reply(int status, const Json& body) { return StubReply{status, body.dump()}; }

StubReply console_unauthorized() {
    return console_json_reply(401, Json{{"success", false}, {"message", "unauthorized"}});
}

// Goes through the header part by part: "qx_lang=zh; qx_refresh=rc5" gives "rc5" for "qx_refresh".
// The "=" belongs to the compared prefix, so a longer name that merely starts the same does not
// match. A missing cookie gives an empty string.
std::string console_cookie_value(const std::string& header, const std::string& name) {
    const std::string prefix = name + "=";
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        // The last part has no semicolon after it; its end is the end of the header, and the step
        // past it then ends the loop.
        if (end == std::string::npos) end = header.size();
        std::string part(core::text::trim_ascii(std::string_view(header).substr(at, end - at)));
        if (part.starts_with(prefix)) return part.substr(prefix.size());
        at = end + 1;
    }
    return {};
}

} // namespace

// Adding an email again replaces its password.
void QuvixConsoleState::add_account(std::string email, std::string password) {
    std::lock_guard lock(m_mutex);
    m_passwords[std::move(email)] = std::move(password);
}

void QuvixConsoleState::expire_sessions() {
    std::lock_guard lock(m_mutex);
    m_tokens.clear();
}

void QuvixConsoleState::use_alternative_names(bool on) {
    std::lock_guard lock(m_mutex);
    m_alternative_names = on;
}

// Returns a copy, so the caller can walk the keys without the lock while requests change them.
std::vector<ConsoleKey> QuvixConsoleState::keys() const {
    std::lock_guard lock(m_mutex);
    return m_keys;
}

std::string QuvixConsoleState::add_key(std::string name, std::string group) {
    std::lock_guard lock(m_mutex);
    // Braced initializers run from left to right, so the counter is raised for the id before the
    // secret uses it. The first key gets id "1" and a secret ending in the same number, padded to
    // 32 digits.
    ConsoleKey key{std::to_string(++m_serial), std::move(name), std::move(group),
                   fmt::format("sk-old{:032}", m_serial)};
    m_keys.push_back(key);
    return key.id;
}

// Leaves the same state as a login, but checks neither the password nor whether the account
// exists. Serial 3 gives the token "at-<email>-3" and the cookie "rc3".
std::string QuvixConsoleState::issue_token(const std::string& email) {
    std::lock_guard lock(m_mutex);
    const std::string token = fmt::format("at-{}-{}", email, ++m_serial);
    m_tokens[token] = email;
    m_cookies[fmt::format("rc{}", m_serial)] = email;
    return token;
}

// Returns a pair ready for a Cookie header, or an empty string if the account has none. With
// several sessions the first in text order wins, not the newest: "rc10" comes before "rc9".
std::string QuvixConsoleState::refresh_cookie_of(const std::string& email) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [cookie, owner] : m_cookies)
        if (owner == email) return "qx_refresh=" + cookie;
    return {};
}

std::optional<std::string> QuvixConsoleState::account_of(const StubRequest& req) const {
    std::lock_guard lock(m_mutex);
    return bearer_account(req);
}

// The caller must hold the mutex. The scheme has to be spelled exactly "Bearer ", whose seven
// characters are cut off before the lookup.
std::optional<std::string> QuvixConsoleState::bearer_account(const StubRequest& req) const {
    auto it = req.headers.find("authorization");
    if (it == req.headers.end() || !it->second.starts_with("Bearer ")) return std::nullopt;
    auto found = m_tokens.find(it->second.substr(7));
    if (found == m_tokens.end()) return std::nullopt;
    return found->second;
}

// The lock is held for the whole request, so a reply reflects one state. The order of branches
// matters: sign-in, refresh, logout and password reset come before the token check, the rest after
// it. An unknown route therefore gets 401 without a live token and 404 only with one.
StubReply QuvixConsoleState::handle(const StubRequest& req) {
    const std::string route = req.method + " " + req.path;
    std::lock_guard lock(m_mutex);
    const char* token_key = m_alternative_names ? "accessToken" : "access_token";
    if (route == "POST /api/user/login") {
        // With exceptions turned off, broken JSON gives a discarded value, which is not an object
        // and so ends in the 400 below.
        auto body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("username") || !body.contains("password"))
            return console_json_reply(400, Json{{"success", false}, {"message", "bad request"}});
        // An unknown account and a wrong password get the same answer, with status 200; only
        // "success" tells the client that the login failed.
        auto it = m_passwords.find(body["username"].get<std::string>());
        if (it == m_passwords.end() || it->second != body["password"].get<std::string>())
            return console_json_reply(200, Json{{"success", false}, {"message", "用户名或密码错误"}});
        // Raises the counter once; the cookie and the session id below reuse the value, so this
        // line must stay first.
        const std::string token = fmt::format("at-{}-{}", it->first, ++m_serial);
        const std::string cookie = fmt::format("rc{}", m_serial);
        m_tokens[token] = it->first;
        m_cookies[cookie] = it->first;
        StubReply reply = console_json_reply(
            200, Json{{"success", true},
                      {"data", {{token_key, token}, {"session", {{"sid", fmt::format("sid-{}", m_serial)}}}}}});
        // The refresh cookie travels in this header only, not in the body. The second Set-Cookie
        // makes clients cope with more than one.
        reply.headers.emplace_back("Set-Cookie", "qx_refresh=" + cookie + "; Path=/; HttpOnly; Secure");
        reply.headers.emplace_back("Set-Cookie", "qx_lang=zh; Path=/");
        return reply;
    }
    // Needs the cookie but no bearer token, so it works after the access tokens have expired. The
    // cookie stays the same and can be used again.
    if (route == "POST /api/user/auth/refresh") {
        auto cookie = req.headers.find("cookie");
        const std::string value = cookie == req.headers.end() ? "" : console_cookie_value(cookie->second, "qx_refresh");
        auto owner = m_cookies.find(value);
        if (owner == m_cookies.end()) return console_unauthorized();
        const std::string token = fmt::format("at-{}-{}", owner->second, ++m_serial);
        m_tokens[token] = owner->second;
        return console_json_reply(200, Json{{"success", true}, {"data", {{token_key, token}}}});
    }
    if (route == "POST /api/user/auth/logout") {
        // Ends all sessions of the account, not just the one asking. The email is a copy, so it
        // stays valid while entries are erased. Without a live token nothing is removed, and the
        // answer is still a success.
        if (auto who = bearer_account(req)) std::erase_if(m_tokens, [&](const auto& e) { return e.second == *who; });
        return console_json_reply(200, Json{{"success", true}});
    }
    if (route == "GET /api/reset_password") return console_json_reply(200, Json{{"success", true}});

    auto who = bearer_account(req);
    if (!who) return console_unauthorized();
    if (route == "GET /api/user/self") {
        // Numbers as text, as some console versions send them.
        return console_json_reply(
            200, Json{{"success", true}, {"data", {{"email", *who}, {"quota", "500000"}, {"used_quota", 1250}}}});
    }
    if (route == "GET /api/token/") {
        Json items = Json::array();
        // Keys have no owner, so every signed-in account sees the same list. The secret is cut to
        // its first five and last four characters, such as "sk-fa***0003" for serial 3.
        for (const auto& k : m_keys)
            items.push_back(Json{{"id", k.id},
                                 {"name", k.name},
                                 {"group", k.group},
                                 {"status", k.status},
                                 {"key", k.key.substr(0, 5) + "***" + k.key.substr(k.key.size() - 4)}});
        return console_json_reply(200, Json{{"success", true}, {"data", {{"items", items}, {"total", m_keys.size()}}}});
    }
    if (route == "POST /api/token/") {
        auto body = Json::parse(req.body, nullptr, false);
        // A missing name becomes "key" and a missing group "default". The reply leaves the secret
        // out; the client fetches it through the "/key" route.
        ConsoleKey key{std::to_string(++m_serial), body.value("name", std::string("key")),
                       body.value("group", std::string("default")), fmt::format("sk-fake{:032}", m_serial)};
        key.allow_ips = body.value("allow_ips", std::string());
        m_keys.push_back(key);
        return console_json_reply(200, Json{{"success", true}, {"data", {{"id", key.id}, {"name", key.name}}}});
    }
    if (route == "PUT /api/token/") {
        auto body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("id"))
            return console_json_reply(400, Json{{"success", false}, {"message", "bad"}});
        // The id has to be a JSON number: 3 becomes "3" and matches, while a string would keep its
        // quotes and match no key.
        const std::string id = body["id"].dump();
        for (auto& k : m_keys)
            if (k.id == id) {
                // The query is part of the target, not of the path compared above. With this flag
                // only the status changes, and other members of the body are ignored.
                if (req.target.find("status_only=true") != std::string::npos) {
                    k.status = body.value("status", k.status);
                } else {
                    // Members missing from the body keep their present value.
                    k.name = body.value("name", k.name);
                    k.group = body.value("group", k.group);
                    k.allow_ips = body.value("allow_ips", k.allow_ips);
                    // The first setting written turns the null value into an object, which the
                    // detail reply checks for.
                    for (const char* field : {"codex_auto_preference", "cross_group_retry"})
                        if (body.contains(field)) k.codex_auto[field] = body[field];
                }
                return console_json_reply(200, Json{{"success", true}});
            }
        return console_json_reply(200, Json{{"success", false}, {"message", "令牌不存在"}});
    }
    // "/api/token/" has 11 characters, so something must follow it; that rest is the id.
    if (req.method == "GET" && req.path.starts_with("/api/token/") && req.path.size() > 11) {
        const std::string id = req.path.substr(11);
        for (const auto& k : m_keys)
            if (k.id == id) {
                // The conversion runs only after a key has matched, and key ids are made from the
                // counter, so the text is a number.
                Json detail{{"id", std::stoll(id)}, {"name", k.name},           {"group", k.group},
                            {"status", k.status},   {"allow_ips", k.allow_ips}, {"key", k.key.substr(0, 5) + "***"}};
                // Null until a setting has been written; merging is possible with an object only.
                if (k.codex_auto.is_object()) detail.update(k.codex_auto);
                return console_json_reply(200, Json{{"success", true}, {"data", detail}});
            }
        return console_json_reply(200, Json{{"success", false}, {"message", "令牌不存在"}});
    }
    if (req.method == "POST" && req.path.starts_with("/api/token/") && req.path.ends_with("/key")) {
        // Cuts the 11 characters in front and the 4 of "/key" behind: "/api/token/3/key" has 16,
        // which leaves "3". This is the one route that returns a secret in full.
        const std::string id = req.path.substr(11, req.path.size() - 11 - 4);
        for (const auto& k : m_keys)
            if (k.id == id)
                return console_json_reply(200,
                                          Json{{"success", true}, {"data", {{"id", std::stoll(id)}, {"key", k.key}}}});
        return console_json_reply(200, Json{{"success", false}, {"message", "令牌不存在"}});
    }
    if (req.method == "DELETE" && req.path.starts_with("/api/token/")) {
        const std::string id = req.path.substr(std::string("/api/token/").size());
        // The change in size tells whether a key was removed. Both outcomes have an empty body, so
        // the client has only the status to go by.
        const auto before = m_keys.size();
        std::erase_if(m_keys, [&](const ConsoleKey& k) { return k.id == id; });
        if (before == m_keys.size()) return StubReply{404, ""};
        return StubReply{200, ""};
    }
    return console_json_reply(404, Json{{"success", false}, {"message", "Not Found"}});
}

} // namespace quvix::testing
