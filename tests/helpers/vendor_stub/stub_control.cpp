#include <sstream>

#include "helpers/vendor_stub/vendor_stub.h"
#include "support/base64url.h"

namespace quvix::testing::vendor_stub {

int StubControl::lifetime(const std::string& vendor, int fallback) const {
    std::lock_guard lock(m_mutex);
    auto it = m_lifetimes.find(vendor);
    return it == m_lifetimes.end() ? fallback : it->second;
}

std::vector<std::string> StubControl::identity(const std::string& vendor, std::vector<std::string> fallback) const {
    std::lock_guard lock(m_mutex);
    auto it = m_identities.find(vendor);
    return it == m_identities.end() ? fallback : it->second;
}

int StubControl::next_serial() {
    std::lock_guard lock(m_mutex);
    return ++m_serial;
}

std::optional<std::string> StubControl::take_next(const std::string& vendor, const std::string& what) {
    std::lock_guard lock(m_mutex);
    auto it = m_next.find(vendor + " " + what);
    if (it == m_next.end()) return std::nullopt;
    auto shape = std::move(it->second);
    m_next.erase(it);
    return shape;
}

bool StubControl::take(std::set<std::string>& set, const std::string& vendor) {
    std::lock_guard lock(m_mutex);
    return set.erase(vendor) > 0;
}

std::string StubControl::apply(const std::string& line) {
    std::istringstream in(line);
    std::string verb, vendor;
    in >> verb >> vendor;
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (vendor.empty()) return "error: no vendor";
    std::lock_guard lock(m_mutex);
    if (verb == "approve") {
        m_approved.insert(vendor);
    } else if (verb == "deny") {
        m_denied.insert(vendor);
    } else if (verb == "lifetime" && words.size() == 1) {
        try {
            m_lifetimes[vendor] = std::stoi(words[0]);
        } catch (...) {
            return "error: not a number of seconds";
        }
    } else if (verb == "next" && words.size() == 2) {
        m_next[vendor + " " + words[0]] = words[1];
    } else if (verb == "identity" && !words.empty()) {
        m_identities[vendor] = words;
    } else {
        return "error: unknown command";
    }
    return "ok";
}

std::string unsigned_jwt(const Json& claims) {
    return test::base64url(R"({"alg":"none","typ":"JWT"})") + "." + test::base64url(claims.dump()) + ".stub";
}

std::string form_field(const std::string& body, const std::string& name) {
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t end = body.find('&', pos);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(pos, end - pos);
        const auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) {
            std::string out;
            const std::string raw = pair.substr(eq + 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    out += ' ';
                } else if (raw[i] == '%' && i + 2 < raw.size()) {
                    out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    out += raw[i];
                }
            }
            return out;
        }
        pos = end + 1;
    }
    return {};
}

} // namespace quvix::testing::vendor_stub
