#include "shell/deep_link.h"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "network/redact.h"
#include "core/log/logging.h"

namespace quvix::shell {
namespace {

struct DeepLinkCurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The URL without its credentials, query and fragment, when it parses with a host.
std::optional<std::string> deep_link_strip_parsed(const std::string& text) {
    std::unique_ptr<CURLU, DeepLinkCurlUrlFree> url(curl_url());
    if (!url) return std::nullopt;
    // Any scheme (a link of our own is not a web address), and nothing guessed or added.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    bool has_host = host[0] != '\0';
    curl_free(host);
    if (!has_host) return std::nullopt;
    for (auto part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
        curl_url_set(url.get(), part, nullptr, 0);
    char* out = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &out, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || !out) return std::nullopt;
    std::string result(out);
    curl_free(out);
    return result;
}

// For a text that is no URL: cut the query and fragment, then drop anything up to the last
// "@" of the authority (a user name and password).
std::string deep_link_strip_text(std::string_view text) {
    text = text.substr(0, text.find_first_of("?#"));
    auto slash = text.find('/');
    auto authority = text.substr(0, slash);
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) text.remove_prefix(at + 1);
    return std::string(text);
}

// `Some("…")` or `None`, as the intake's log lines write optional fields.
std::string deep_link_optional(const Json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return "None";
    return fmt::format("Some({})", to_json_compact(*it));
}

} // namespace

std::string redact_url_for_log(std::string_view url, const std::vector<std::string>& secrets) {
    bool added = url.starts_with("//");
    std::string text = added ? "https:" + std::string(url) : std::string(url);
    std::string out;
    if (auto parsed = deep_link_strip_parsed(text)) {
        out = std::move(*parsed);
        if (added && out.starts_with("https:")) out.erase(0, 6);
    } else {
        out = deep_link_strip_text(url);
    }
    return redact_secrets(out, secrets, 8);
}

bool DeepLinkIntake::handle(std::string_view url, bool bring_to_front, std::string_view source) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    auto scheme = url.substr(0, sep);
    if (scheme != "quvix" && scheme != "tandro") return false;
    auto log = log_target("quvix_lib");
    log->info("✓ Deep link URL detected from {}: {}", source, redact_url_for_log(url, {}));
    Json link = Json::object();
    auto parsed = m_parser(url);
    if (!parsed) {
        const std::string reason = parsed.error().display();
        log->error("✗ Failed to parse deep link URL: {}", reason);
        link["kind"] = "error";
        link["url"] = std::string(url);
        link["error"] = reason;
    } else {
        log->info("✓ Successfully parsed deep link: resource={}, app={}, name={}",
                  parsed->value("resource", std::string()), deep_link_optional(*parsed, "app"),
                  deep_link_optional(*parsed, "name"));
        link["kind"] = "import";
        link["request"] = std::move(*parsed);
    }
    store(std::move(link));
    m_events.emit("deeplink-pending", Json(nullptr));
    if (bring_to_front) {
        std::function<void()> front;
        {
            std::lock_guard lock(m_mutex);
            front = m_bring_to_front;
        }
        if (front) {
            front();
            log->info("✓ Window shown and focused");
        }
    }
    return true;
}

bool DeepLinkIntake::handle_args(const std::vector<std::string>& args, bool bring_to_front, std::string_view source) {
    for (const auto& arg : args)
        if (handle(arg, bring_to_front, source)) return true;
    return false;
}

void DeepLinkIntake::store(Json link) {
    std::lock_guard lock(m_mutex);
    m_id = m_counter.fetch_add(1);
    m_link = std::move(link);
}

std::optional<PendingDeepLinkEntry> DeepLinkIntake::peek() const {
    std::lock_guard lock(m_mutex);
    if (!m_link) return std::nullopt;
    return PendingDeepLinkEntry{m_id, *m_link};
}

void DeepLinkIntake::ack(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    if (m_link && m_id == id) m_link.reset();
}

Result<Json> parse_deep_link_not_built(std::string_view) {
    return AppError::message("importing links is not built yet");
}

void register_deep_link_commands(CommandTable& table, DeepLinkIntake& intake) {
    table.add(CommandEntry{"peek_pending_deeplink", CommandKind::InPlace, CommandInput::Read,
                           [&intake](CommandContext&) -> CommandOutcome {
                               auto entry = intake.peek();
                               if (!entry) return Json(nullptr);
                               Json out = Json::object();
                               out["id"] = entry->id;
                               out["link"] = std::move(entry->link);
                               return out;
                           }});
    table.add(CommandEntry{"ack_pending_deeplink", CommandKind::InPlace, CommandInput::Read,
                           [&intake](CommandContext& ctx) -> CommandOutcome {
                               auto id = ctx.args().get<std::uint64_t>("id");
                               if (!id) return fail_with(id.error());
                               intake.ack(*id);
                               return Json(nullptr);
                           }});
}

} // namespace quvix::shell
