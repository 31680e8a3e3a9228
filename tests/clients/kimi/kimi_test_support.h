#pragma once
// A throwaway home for the Kimi Code tests, with a hand-written `config.toml` of the user's
// own: comments, odd spacing, a table the program does not manage and a secondary model
// selection.

#include <filesystem>
#include <string>

#include "core/codec/json.h"
#include "support/temp_home.h"

namespace quvix::clients::kimi::config_test {

inline const char* const kKimiUserConfig = R"(# Kimi Code settings, edited by hand
default_model = "team/k2"   # the team gateway

[providers.team]
type = "openai"
base_url = "https://gw.example.invalid/v1"
api_key_env = "TEAM_KEY"   # from the shell

# local experiments
[providers.local]
type = "openai"
base_url = "http://127.0.0.1:8080/v1"
api_key = "sk-local"

[models."team/k2"]
provider = "team"
model = "kimi-k2"
max_context_size = 262144

[models."local/q"]
provider = "local"
model = "qwen"
max_context_size = 32768
capabilities = ["thinking"]

[secondary_model]
default_model = "local/q"

[loop_control]   # not ours
max_steps_per_run = 100
)";

// A provider of the settings shape with one model.
inline Json kimi_settings(const std::string& url, const std::string& key, const std::string& model_key,
                          const std::string& model = "m") {
    Json settings = Json::object();
    settings["provider"] = Json{{"type", "openai"}, {"base_url", url}, {"api_key", key}};
    settings["models"] = Json::object();
    settings["models"][model_key] = Json{{"model", model}, {"max_context_size", 4096}};
    return settings;
}

// QUVIX_TEST_HOME set to a fresh folder, KIMI_CODE_HOME cleared.
class KimiHome {
  public:
    KimiHome() { m_home.env().unset("KIMI_CODE_HOME"); }
    std::filesystem::path home() const { return m_home.path(); }
    std::filesystem::path kimi_dir() const { return m_home.path() / ".kimi-code"; }
    std::filesystem::path config() const { return kimi_dir() / "config.toml"; }
    quvix::test::TempHome& temp() { return m_home; }

  private:
    quvix::test::TempHome m_home;
};

} // namespace quvix::clients::kimi::config_test
