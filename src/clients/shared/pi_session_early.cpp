#include "clients/shared/pi_session_early.h"

#include <system_error>

#include "clients/shared/pi_session_list.h"
#include "clients/shared/pi_session_messages.h"
#include "clients/shared/pi_session_reader.h"
#include "clients/shared/session_files.h"

namespace quvix::clients::shared::pi_family {

namespace {

namespace fs = std::filesystem;

// Why the look at the file's start ended before its last line.
enum class PeEnd { Read, Unsure, Stopped };

bool pe_text_is(const Json& object, std::string_view key, std::string_view expected) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The file's start turned into messages and offered for as long as each entry continues the
// one before it and the taker wants more. The header is checked as the whole load checks it,
// so that a file it refuses shows nothing early.
PeEnd pe_offer_straight_start(const PiSessionProfile& profile, const fs::path& path, EarlyMessages& taker) {
    std::error_code size_ec;
    const auto size = fs::file_size(path, size_ec);
    const double total_bytes = size_ec ? 0.0 : static_cast<double>(size);
    auto collector = new_pi_message_collector();
    PiEarlyOffer offer;
    offer.taker = &taker;
    bool header_seen = false;
    std::uint64_t version = 1;
    std::uint64_t number = 0;
    std::optional<std::string> previous;
    PeEnd end = PeEnd::Read;
    // Ending the walk early is no error of the file's: `end` says why it ended.
    const auto finish = [&](PeEnd why) -> std::expected<void, std::string> {
        end = why;
        return std::unexpected(std::string());
    };
    (void)for_each_jsonl_value(path, [&](const Json& value, LinePosition position) -> std::expected<void, std::string> {
        if (!header_seen) {
            if (profile.header_titles && pe_text_is(value, "type", "title")) return {};
            if (!pe_text_is(value, "type", "session")) return finish(PeEnd::Unsure);
            auto id = value.find("id");
            const auto id_text = id != value.end() ? trimmed_json_text(*id) : std::nullopt;
            if (!id_text || !is_valid_pi_entry_id(*id_text)) return finish(PeEnd::Unsure);
            if (auto given = value.find("version"); given != value.end() && given->is_number_unsigned())
                version = given->get<std::uint64_t>();
            if (version == 0) return finish(PeEnd::Unsure);
            header_seen = true;
            return {};
        }
        if (++number > kPiSessionMaxEntries) return finish(PeEnd::Unsure);
        auto identity = pi_entry_identity(value, version, number, previous);
        // The whole load skips an entry without a sound identity, and so does this look.
        if (!identity) return {};
        // A branch point: from here on, which entries the session shows is the last entry's to say.
        if (identity->parent != previous) return finish(PeEnd::Unsure);
        previous = identity->id;
        const double read = total_bytes > 0 ? static_cast<double>(position.offset) / total_bytes : 0.0;
        if (!offer_settled_pi_messages(collector, offer, read)) return finish(PeEnd::Stopped);
        // The taker has its first messages.
        if (offer.taker == nullptr) return finish(PeEnd::Read);
        if (profile.split_model_change) {
            Json normalized = value;
            normalize_omp_model_change(normalized);
            push_pi_entry(collector, normalized, position, identity->id);
        } else {
            push_pi_entry(collector, value, position, identity->id);
        }
        return {};
    });
    return end;
}

} // namespace

std::expected<std::vector<SessionMessage>, std::string>
load_pi_session_messages_early(const PiSessionProfile& profile, const fs::path& source, EarlyMessages& early) {
    // The source is checked before a byte of it is read; the whole load checks it again.
    auto root = resolve_session_root(profile);
    if (!root) return std::unexpected(std::move(root.error()));
    auto checked = validate_pi_session_source(profile, root->path, source, root->nested);
    if (!checked) return std::unexpected(std::move(checked.error()));
    bool scratch = false;
    if (!check_pi_session_size(profile, checked->source, scratch) &&
        pe_offer_straight_start(profile, checked->source, early) == PeEnd::Stopped)
        return std::unexpected(std::string(kEarlyMessagesStopped));
    return load_pi_session_messages(profile, source);
}

} // namespace quvix::clients::shared::pi_family
