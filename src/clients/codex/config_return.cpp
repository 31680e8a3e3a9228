#include "clients/codex/config_return.h"

#include <algorithm>

#include "config/atomic_write.h"
#include "core/codec/json.h"
#include "live/live_engine.h"

namespace quvix::clients::codex {

namespace {

// Every kept file at its limit, with room for the record around them.
constexpr std::uint64_t kMaxReturnsFileBytes = (kMaxCodexConfigReturns + 1) * kMaxCodexConfigReturnBytes * 2;

bool chain_holds(const CodexConfigReturns& returns, const std::optional<std::string>& current) {
    return returns.written && current && live::live_digest(current) == returns.written;
}

} // namespace

std::filesystem::path codex_config_returns_path(const std::filesystem::path& data_dir) {
    return data_dir / kCodexConfigReturnsFileName;
}

CodexConfigReturns read_codex_config_returns(const std::filesystem::path& data_dir) {
    CodexConfigReturns out;
    auto text = config::read_file_if_exists_bounded(codex_config_returns_path(data_dir), kMaxReturnsFileBytes);
    if (!text || !*text) return out;
    auto value = parse_json(**text);
    if (!value || !value->is_object()) return out;
    auto written = value->find("written");
    auto cards = value->find("cards");
    if (written == value->end() || !written->is_string() || cards == value->end() || !cards->is_array()) return out;
    for (const Json& card : *cards) {
        if (!card.is_object()) return {};
        auto id = card.find("id");
        auto config = card.find("config");
        if (id == card.end() || !id->is_string() || config == card.end() || !config->is_string()) return {};
        out.cards.emplace_back(id->get<std::string>(), config->get<std::string>());
    }
    out.written = written->get<std::string>();
    return out;
}

Result<void> save_codex_config_returns(const std::filesystem::path& data_dir, const CodexConfigReturns& returns) {
    const std::filesystem::path path = codex_config_returns_path(data_dir);
    if (!returns.written || returns.cards.empty()) return config::remove_file_if_exists(path);
    Json cards = Json::array();
    for (const auto& [id, text] : returns.cards) cards.push_back(Json{{"id", id}, {"config", text}});
    const Json record{{"version", 1}, {"written", *returns.written}, {"cards", std::move(cards)}};
    return config::write_file_atomic(path, record.dump(), config::FileAccess::owner_only);
}

std::optional<std::string> codex_config_return_base(const CodexConfigReturns& returns,
                                                    const std::optional<std::string>& current, std::string_view card) {
    if (!chain_holds(returns, current)) return std::nullopt;
    for (const auto& [id, text] : returns.cards)
        if (id == card) return text;
    return std::nullopt;
}

CodexConfigReturns next_codex_config_returns(CodexConfigReturns returns, const std::optional<std::string>& seen,
                                             const std::optional<std::string>& written, std::string_view target,
                                             const std::optional<std::string>& left) {
    if (!chain_holds(returns, seen)) returns.cards.clear();
    auto forget = [&](std::string_view id) {
        std::erase_if(returns.cards, [&](const auto& card) { return card.first == id; });
    };
    // The card now live needs no way back; the one just left gets the file it leaves behind.
    forget(target);
    if (left && *left != target && seen && seen->size() <= kMaxCodexConfigReturnBytes) {
        forget(*left);
        returns.cards.emplace_back(*left, *seen);
    }
    while (returns.cards.size() > kMaxCodexConfigReturns) returns.cards.erase(returns.cards.begin());
    if (!written || returns.cards.empty()) return {};
    returns.written = live::live_digest(written);
    return returns;
}

} // namespace quvix::clients::codex
