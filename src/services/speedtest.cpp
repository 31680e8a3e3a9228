#include "services/speedtest.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "network/http_client.h"
#include "network/shared_client.h"
#include "network/url.h"

namespace quvix::services::speedtest {

namespace {

network::HttpRequest probe_request(const std::string& url, std::chrono::seconds timeout) {
    network::HttpRequest r;
    r.url = url;
    r.timeout = timeout;
    r.body_mode = network::BodyMode::HeadersOnly; // the body is never read
    return r;
}

EndpointLatency record_of(const std::string& url, const network::HttpResult<network::HttpResponse>& outcome) {
    EndpointLatency e{url, std::nullopt, std::nullopt, std::nullopt};
    if (outcome) {
        e.latency =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(outcome->elapsed).count());
        e.status = outcome->status;
        return e;
    }
    // A failure after the response head had arrived still tells its status.
    e.status = outcome.error().head_status;
    if (outcome.error().is_timeout()) {
        e.error = "请求超时";
    } else if (outcome.error().is_connect()) {
        e.error = "连接失败";
    } else {
        e.error = outcome.error().message;
    }
    return e;
}

} // namespace

Json to_json(const EndpointLatency& e) {
    static const core::codec::RecordCodec<EndpointLatency> c = [] {
        core::codec::RecordCodec<EndpointLatency> rc("EndpointLatency");
        rc.required("url", &EndpointLatency::url)
            .optional("latency", &EndpointLatency::latency)
            .optional("status", &EndpointLatency::status)
            .optional("error", &EndpointLatency::error);
        return rc;
    }();
    return c.write(e);
}

Json to_json(const std::vector<EndpointLatency>& list) {
    Json a = Json::array();
    for (const auto& e : list) a.push_back(to_json(e));
    return a;
}

std::chrono::seconds speed_test_timeout(std::optional<std::uint64_t> timeout_secs) {
    if (!timeout_secs) return std::chrono::seconds(8);
    return std::chrono::seconds(std::clamp<std::uint64_t>(*timeout_secs, 2, 30));
}

std::vector<EndpointLatency> run_speed_test(const std::vector<std::string>& urls,
                                            std::optional<std::uint64_t> timeout_secs) {
    std::vector<EndpointLatency> slots(urls.size());
    if (urls.empty()) return slots;
    const auto timeout = speed_test_timeout(timeout_secs);

    network::HttpBatch batch;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // Any Unicode blank counts, as a URL pasted from a document may carry a no-break space.
        std::string trimmed(core::text::trim_white_space(urls[i]));
        if (trimmed.empty()) {
            slots[i] = EndpointLatency{urls[i], std::nullopt, std::nullopt, "URL 不能为空"};
            continue;
        }
        if (auto parsed = network::parse_url(trimmed); !parsed) {
            slots[i] =
                EndpointLatency{trimmed, std::nullopt, std::nullopt, fmt::format("URL 无效: {}", parsed.error())};
            continue;
        }
        // Loopback targets get the direct client, all others the shared one with the global proxy.
        auto client = network::get_http_client_for_url(trimmed);
        batch.add(client, probe_request(trimmed, timeout),
                  [&batch, &slots, client, trimmed, timeout, i](network::HttpResult<network::HttpResponse>) {
                      // Warm-up done, whatever its outcome: now the timed request.
                      batch.add(client, probe_request(trimmed, timeout),
                                [&slots, trimmed, i](network::HttpResult<network::HttpResponse> timed) {
                                    slots[i] = record_of(trimmed, timed);
                                });
                  });
    }
    batch.run();
    return slots;
}

} // namespace quvix::services::speedtest
