#pragma once
// What the Quvix account services ask of a client that a key of one of the maker's groups can
// be deployed to: which model families it runs. A module hands this out through
// ClientModule::quvix_key_target(); the clients that have one, in ClientOrder::QuvixKeyApps,
// are the candidates for every group, and the group's family or its models pick among them.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::clients {

class QuvixKeyTarget {
  public:
    virtual ~QuvixKeyTarget() = default;

    // Whether a group of this model family ("anthropic", "openai", "gemini", "grok",
    // "cn_models", "antigravity") can serve the client.
    virtual bool serves_quvix_platform(std::string_view platform) const = 0;
    // Whether the client runs a model of this trimmed, lower-cased name: how the models of a
    // "mixed" group choose its clients.
    virtual bool runs_quvix_model(std::string_view model) const = 0;
    // Whether a group of this lower-cased name is meant for this client alone (the maker names
    // some plans after the client they are sold for).
    virtual bool claims_quvix_group_name(std::string_view) const { return false; }
    // For a client that judges a group by all its models together (one wire format must reach
    // every one of them), whether it takes this group; such a client is listed after the others,
    // whatever the group's family or name. None for the clients judged by family and models.
    virtual std::optional<bool> takes_quvix_group(std::string_view, const std::vector<std::string>&) const {
        return std::nullopt;
    }
};

// The model-name families the maker's groups carry, as the clients' answers test them. The
// Chinese families are reached over the OpenAI protocol, so they count as OpenAI-like.
inline bool is_quvix_openai_model(std::string_view m) {
    for (std::string_view p :
         {"gpt-", "o1", "o3", "o4", "codex-", "deepseek-", "kimi-", "qwen", "minimax-", "doubao-", "glm-"})
        if (m.starts_with(p)) return true;
    return false;
}
inline bool is_quvix_claude_model(std::string_view m) { return m.starts_with("claude-"); }

// What a client that a key of the maker's groups can serve states: the model families of the
// groups it takes, the models it runs, and the word naming the groups meant for it alone.
struct QuvixKeyRow {
    std::array<std::string_view, 4> platforms{};
    bool runs_claude_models = false;
    bool runs_openai_models = false;
    std::string_view model_prefix{}; // the client's own family ("gemini-", "grok-")
    std::string_view claims_group_names_with{};
    // Set for a client that judges a group by all its models at once (see takes_quvix_group).
    bool (*takes_group)(std::string_view platform, const std::vector<std::string>& models) = nullptr;
};

// The one reading of a `QuvixKeyRow`.
class RowQuvixKeyTarget final : public QuvixKeyTarget {
  public:
    explicit constexpr RowQuvixKeyTarget(const QuvixKeyRow& row) : m_row(row) {}
    bool serves_quvix_platform(std::string_view platform) const override {
        for (std::string_view served : m_row.platforms)
            if (!served.empty() && served == platform) return true;
        return false;
    }
    bool runs_quvix_model(std::string_view model) const override {
        return (m_row.runs_claude_models && is_quvix_claude_model(model)) ||
               (m_row.runs_openai_models && is_quvix_openai_model(model)) ||
               (!m_row.model_prefix.empty() && model.starts_with(m_row.model_prefix));
    }
    bool claims_quvix_group_name(std::string_view name) const override {
        return !m_row.claims_group_names_with.empty() &&
               name.find(m_row.claims_group_names_with) != std::string_view::npos;
    }
    std::optional<bool> takes_quvix_group(std::string_view platform,
                                          const std::vector<std::string>& models) const override {
        if (m_row.takes_group == nullptr) return std::nullopt;
        return m_row.takes_group(platform, models);
    }

  private:
    const QuvixKeyRow& m_row;
};

} // namespace quvix::clients
