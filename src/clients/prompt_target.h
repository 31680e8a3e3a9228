#pragma once
// The prompt file a client reads, as the prompt service reaches it through
// ClientModule::prompt(); none for a client that reads no prompt file (Claude Desktop).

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

// The client's prompt target; for a client without a prompt file, one that refuses every
// file operation with `app.prompts_unsupported` and keeps no rule of its own, so that a
// service gives such a client the same answers wherever it asks.
const PromptTarget& prompt_target_of(const ClientModule& module);

} // namespace quvix::clients
