#include "services/tools/npm_registry.h"

#include <chrono>
#include <future>
#include <limits>

#include <fmt/format.h>

#include "network/endpoints.h"

namespace quvix::services::tools {

namespace {

constexpr std::uint64_t kMirrorMustBeFasterByMs = 350;

} // namespace

Json npm_registry_probe_json(const NpmRegistryProbe& probe) {
    Json out = Json::object();
    out["id"] = probe.id;
    out["url"] = probe.url;
    out["reachable"] = probe.reachable;
    out["latency_ms"] = probe.latency_ms ? Json(*probe.latency_ms) : Json(nullptr);
    return out;
}

std::string choose_npm_registry(const NpmRegistryProbe& official, const NpmRegistryProbe& mirror) {
    if (!official.reachable) return mirror.reachable ? mirror.url : official.url;
    if (!mirror.reachable || !mirror.latency_ms) return official.url;
    const std::uint64_t official_ms = official.latency_ms.value_or(std::numeric_limits<std::uint64_t>::max());
    const std::uint64_t mirror_ms = *mirror.latency_ms;
    const std::uint64_t padded = mirror_ms > std::numeric_limits<std::uint64_t>::max() - kMirrorMustBeFasterByMs
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : mirror_ms + kMirrorMustBeFasterByMs;
    return padded < official_ms ? mirror.url : official.url;
}

NpmRegistryProbe probe_npm_registry(const network::HttpClient& client, std::string id, std::string url) {
    NpmRegistryProbe probe{std::move(id), std::move(url), false, std::nullopt};
    network::HttpRequest request;
    request.url = probe.url + "/-/ping";
    request.body_mode = network::BodyMode::HeadersOnly;
    const auto started = std::chrono::steady_clock::now();
    auto response = client.send(request);
    if (!response || response->status < 200 || response->status > 299) return probe;
    probe.reachable = true;
    probe.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return probe;
}

Result<NpmRegistryChoice> probe_npm_registries() {
    network::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(3);
    options.total_timeout = std::chrono::seconds(5);
    auto client = network::HttpClient::build(options);
    if (!client)
        return std::unexpected(
            AppError::message(fmt::format("创建 npm 网络探测客户端失败: {}", error_text(client.error()))));
    const auto endpoints = network::vendor_endpoints();
    auto official =
        std::async(std::launch::async, [&] { return probe_npm_registry(*client, "official", endpoints.npm_registry); });
    auto mirror = std::async(std::launch::async,
                             [&] { return probe_npm_registry(*client, "mirror", endpoints.npm_mirror_registry); });
    NpmRegistryChoice choice;
    choice.probes = {official.get(), mirror.get()};
    choice.recommended = choose_npm_registry(choice.probes[0], choice.probes[1]);
    return choice;
}

} // namespace quvix::services::tools
