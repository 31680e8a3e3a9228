#include "clients/opencode/model_list.h"

#include <algorithm>
#include <chrono>

#include "clients/opencode/paths.h"
#include "clients/shared/client_cli.h"
#include "config/paths.h"
#include "core/text/unicode.h"

namespace quvix::clients::opencode {

namespace {

bool oc_models_provider_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Walks the code points of valid UTF-8 text (decoded output always is).
bool oc_models_id_ok(std::string_view id) {
    std::size_t i = 0;
    while (i < id.size()) {
        const auto lead = static_cast<unsigned char>(id[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < len && i + k < id.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(id[i + k]) & 0x3F);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
        if (core::text::is_blank(id.substr(i, len))) return false; // a Unicode white-space character
        i += len;
    }
    return true;
}

} // namespace

namespace {
const core::codec::RecordCodec<OpenCodeModelRef>& opencode_model_ref_codec() {
    static const core::codec::RecordCodec<OpenCodeModelRef> codec = [] {
        core::codec::RecordCodec<OpenCodeModelRef> c("OpenCodeModelEntry");
        c.required("providerId", &OpenCodeModelRef::providerId).required("modelId", &OpenCodeModelRef::modelId);
        return c;
    }();
    return codec;
}
} // namespace

Json opencode_model_refs_to_json(const std::vector<OpenCodeModelRef>& refs) {
    Json out = Json::array();
    for (const auto& ref : refs) out.push_back(opencode_model_ref_codec().write(ref));
    return out;
}

std::vector<OpenCodeModelRef> parse_opencode_models_output(std::string_view output) {
    std::vector<OpenCodeModelRef> refs;
    std::size_t start = 0;
    while (start <= output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::text::trim_white_space(line);
        const auto slash = line.find('/');
        if (slash == std::string_view::npos || slash == 0 || slash + 1 == line.size()) continue;
        const auto provider = line.substr(0, slash);
        const auto model = line.substr(slash + 1);
        if (!std::all_of(provider.begin(), provider.end(), oc_models_provider_char)) continue;
        if (!oc_models_id_ok(model)) continue;
        refs.push_back({std::string(provider), std::string(model)});
        if (end == output.size()) break;
    }
    std::sort(refs.begin(), refs.end());
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    return refs;
}

Result<std::vector<OpenCodeModelRef>> load_opencode_models() {
    const auto dir = opencode::get_opencode_config_dir();
    const shared::CliCapture run = TRY(shared::run_client_cli_capture(
        "opencode", {"models"}, std::chrono::seconds(20),
        {{"OPENCODE_CONFIG_DIR", config::path_to_text(dir)}, {"OPENCODE_DISABLE_PROJECT_CONFIG", "true"}}, dir));
    if (run.exit_code == 0) return parse_opencode_models_output(shared::decode_console_output(run.stdout_bytes));
    std::string detail(core::text::trim_white_space(shared::decode_console_output(run.stderr_bytes)));
    if (detail.empty())
        detail = std::string(core::text::trim_white_space(shared::decode_console_output(run.stdout_bytes)));
    if (detail.empty()) return AppError::message("Failed to load OpenCode models");
    return AppError::message("Failed to load OpenCode models: " + detail);
}

} // namespace quvix::clients::opencode
