#pragma once
// The prompt file a client reads, as the prompt service reaches it through
// ClientModule::prompt(); none for a client that reads no prompt file (Claude Desktop).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "clients/prompt_file.h"
#include "core/result.h"

namespace quvix::clients {

class ClientModule;

class PromptTarget {
  public:
    virtual ~PromptTarget() = default;

    // The prompt file the application manages for this client.
    virtual Result<std::filesystem::path> prompt_file_path() const = 0;
    // How the prompt service keeps this client's prompt file and its prompt rows together.
    virtual PromptFileMode prompt_file_mode() const { return PromptFileMode::Plain; }
    // The client's own limit on a prompt's content, checked before anything is written.
    virtual Result<void> validate_prompt_content(std::string_view /*content*/) const { return {}; }
    // The prompt file under the client's lock; asked only of Revisioned clients, which
    // answer it.
    virtual Result<std::unique_ptr<LockedPromptFile>> lock_prompt_file() const;
    // The file is imported into the prompt rows on the first start, while the table is empty.
    virtual bool imported_on_first_start() const { return true; }
};

// ---- a client's prompt file as a row ----------------------------------------------------------

// The prompt file a client reads, stated once by its module (`rows.prompt`); RowPromptTarget answers every PromptTarget
// question from it.
struct PromptRow {
    // The file is `file_name` in the folder `dir` gives; none: in the client's configuration
    // folder.
    Result<std::filesystem::path> (*dir)() = nullptr;
    std::string_view file_name = "AGENTS.md";
    PromptFileMode mode = PromptFileMode::Plain;
    // The client's own limit on a prompt's content in bytes (0: none), and its refusal.
    std::size_t max_content_bytes = 0;
    std::string_view too_long_message = {};
    // Revisioned clients: the file under the client's own lock.
    Result<std::unique_ptr<LockedPromptFile>> (*lock)() = nullptr;
    bool imported_on_first_start = true;
};

// The prompt facet of a module that states its file as a PromptRow; `config_dir` is the
// client's configuration folder.
class RowPromptTarget final : public PromptTarget {
  public:
    constexpr RowPromptTarget(const PromptRow& row, Result<std::filesystem::path> (*config_dir)())
        : m_row(row), m_config_dir(config_dir) {}

    Result<std::filesystem::path> prompt_file_path() const override;
    PromptFileMode prompt_file_mode() const override { return m_row.mode; }
    Result<void> validate_prompt_content(std::string_view content) const override;
    Result<std::unique_ptr<LockedPromptFile>> lock_prompt_file() const override;
    bool imported_on_first_start() const override { return m_row.imported_on_first_start; }

  private:
    const PromptRow& m_row;
    Result<std::filesystem::path> (*m_config_dir)();
};

// The client's prompt target; for a client without a prompt file, one that refuses every
// file operation with `app.prompts_unsupported` and keeps no rule of its own, so that a
// service gives such a client the same answers wherever it asks.
const PromptTarget& prompt_target_of(const ClientModule& module);

} // namespace quvix::clients
