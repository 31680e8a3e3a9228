#include "clients/prompt_target.h"

#include "core/text/unicode.h"
#include <string>

namespace quvix::clients {

Result<std::filesystem::path> RowPromptTarget::prompt_file_path() const {
    if (!m_row.dir && !m_config_dir) return AppError::message("This client names no configuration folder");
    std::filesystem::path dir = TRY(m_row.dir ? m_row.dir() : m_config_dir());
    return dir / core::text::path_from_text(std::string(m_row.file_name));
}

Result<void> RowPromptTarget::validate_prompt_content(std::string_view content) const {
    if (m_row.max_content_bytes != 0 && content.size() > m_row.max_content_bytes)
        return AppError::invalid_input(std::string(m_row.too_long_message));
    return {};
}

Result<std::unique_ptr<LockedPromptFile>> RowPromptTarget::lock_prompt_file() const {
    if (!m_row.lock) return PromptTarget::lock_prompt_file();
    return m_row.lock();
}

} // namespace quvix::clients
