#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "clients/client.h"
#include "clients/predicates.h"
#include "clients/registry.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/live_list.h"
#include "clients/shared/reachability.h"

namespace quvix::clients {

// ---- the live facet's defaults --------------------------------------------------------------------

AppError ProviderLive::live_writes_not_supported() const {
    return AppError::message(fmt::format("{} live configuration writes are not supported yet", client().label()));
}

Result<bool> ProviderLive::live_file_holds(const std::string& id, bool strict) const {
    if (m_entries.holds) {
        auto held = m_entries.holds(id);
        if (!held && !strict) return false;
        return held;
    }
    // Every additive client reads its own files; one without a reader can only say so when
    // the answer matters.
    if (!client().additive() || !strict) return false;
    return AppError::message(fmt::format("{} providers are not supported yet", client().key()));
}

Result<std::optional<bool>> ProviderLive::live_file_holds_as_written(const Provider& provider) const {
    if (!m_entries.holds_as_written) return std::optional<bool>();
    return std::optional<bool>(TRY(m_entries.holds_as_written(provider)));
}

Result<void> ProviderLive::write_live(const app::AppState&, const Provider*, const Provider&, LiveWriteMode) const {
    return live_writes_not_supported();
}

Result<void> ProviderLive::remove_live(const app::AppState&, const std::string&) const {
    return live_writes_not_supported();
}

std::vector<std::filesystem::path> ProviderLive::live_files() const {
    if (m_row.files) return m_row.files();
    return {};
}

Result<Json> ProviderLive::read_live_settings() const {
    if (m_row.read) return m_row.read();
    return live_writes_not_supported();
}

Result<void> ProviderLive::validate_settings(const Provider& provider) const {
    if (m_row.validate) return m_row.validate(provider);
    return live_writes_not_supported();
}

Result<void> ProviderLive::apply_live(const app::AppState&, const Provider&) const {
    return live_writes_not_supported();
}

Result<std::optional<Json>> ProviderLive::read_live_for_import() const {
    if (m_row.read_for_import) return m_row.read_for_import();
    return std::optional<Json>();
}

std::optional<ResetFiles> ProviderLive::reset_files() const {
    if (m_row.reset) return m_row.reset();
    return std::nullopt;
}

bool ProviderLive::reads_environment_variable(std::string_view name) const {
    return m_row.reads_environment && m_row.reads_environment(name);
}

Result<std::string> ProviderLive::extract_common_config(const Json& settings) const {
    if (m_row.extract_common) return m_row.extract_common(settings);
    return std::string();
}

Result<Json> ProviderLive::strip_common_config(Json settings, std::string_view snippet) const {
    if (m_row.strip_common) return m_row.strip_common(std::move(settings), snippet);
    return settings;
}

bool ProviderLive::holds_common_config(const Json& settings, std::string_view snippet) const {
    return m_row.holds_common && m_row.holds_common(settings, snippet);
}

bool ProviderLive::universal_enabled(const UniversalProviderApps& apps) const {
    return m_row.universal && apps.*m_row.universal;
}

void ProviderLive::enable_universal(UniversalProviderApps& apps) const {
    if (m_row.universal) apps.*m_row.universal = true;
}

std::optional<Provider> ProviderLive::from_universal(const UniversalProvider& universal) const {
    if (m_row.from_universal) return m_row.from_universal(universal);
    return std::nullopt;
}

bool ProviderLive::imports_live_as_default() const {
    return m_policy.imports_live_as_default.value_or(!client().additive());
}

std::pair<std::string, std::string> ProviderLive::endpoint_and_key(const Json& settings) const {
    if (m_address.endpoint_and_key) return m_address.endpoint_and_key(settings);
    const auto at = [&](const char* pointer) {
        return pointer ? settings_string_at_pointer(settings, pointer) : std::string();
    };
    return {at(m_address.base_url_at), at(m_address.api_key_at)};
}

Result<std::string> ProviderLive::reachability_target(const Json& settings, const Json& meta) const {
    if (m_address.reachability_target) return m_address.reachability_target(settings, meta);
    if (m_address.reachability_at[0]) return shared::reachability_first_string(settings, m_address.reachability_at);
    return AppError::message(fmt::format("No reachability-check target rule for app `{}`", client().key()));
}

// ---- the workflow facet's defaults ----------------------------------------------------------------

bool ProviderWorkflow::counts_as_official_in_editor(const Provider& provider) const {
    const OfficialCards* cards = client().official_cards();
    return cards && cards->counts_as_official_in_editor && cards->counts_as_official_in_editor(provider);
}

Result<std::string> ProviderWorkflow::current_provider_for_page(const app::AppState& state) const {
    if (const ProviderLists* lists = client().provider_lists(); lists && lists->current_for_page)
        return lists->current_for_page(state);
    if (!client().additive()) {
        auto id = TRY(shared::get_current_provider_for_app(state, client().app()));
        return id.value_or("");
    }
    // An additive client has no current provider of its own; a managed group card stands for
    // the provider the group deploys.
    auto current = TRY(shared::load_current_provider_record(state, client().app()));
    if (current && current->meta && current->meta->providerType == "quvix_group") return current->id;
    return std::string();
}

Result<Json> ProviderWorkflow::editor_view(app::Application&, const Json&, const std::optional<std::string>&,
                                           const std::optional<std::string>&,
                                           const std::optional<ProviderMeta>&) const {
    return AppError::invalid_input(fmt::format("{} 的编辑器还不支持按关键字段显示", client().key()));
}

Result<database::dao::ProviderList> ProviderWorkflow::list_providers(const app::AppState& state,
                                                                     database::DatabaseHandle& db) const {
    const ProviderLists* lists = client().provider_lists();
    if (lists && lists->list) return lists->list(state, db);
    if (lists && lists->live_entries) {
        const Json live = TRY(lists->live_entries());
        if (!lists->normalize) return shared::refresh_providers_from_live(db, std::string(client().key()), live);
        return shared::refresh_providers_from_live(db, std::string(client().key()), live, lists->normalize);
    }
    return database::dao::query_providers_of_app(db, client().key());
}

Result<void> ProviderWorkflow::add_stored_to_live(const app::AppState& state, const std::string& id) const {
    if (const ProviderLists* lists = client().provider_lists(); lists && lists->add_to_live)
        return lists->add_to_live(state, id);
    return AppError::invalid_input(fmt::format("{} adds providers through switch", client().key()));
}

// ---- the official cards, by the module's record ---------------------------------------------------

bool ProviderLive::tray_refuses(const Provider& provider) const {
    const OfficialCards* cards = client().official_cards();
    return cards && cards->tray_refuses && cards->tray_refuses(provider);
}

void ProviderLive::describe_imported_default(Provider& provider) const {
    const OfficialCards* cards = client().official_cards();
    if (cards && cards->describe_imported_default)
        cards->describe_imported_default(provider);
    else
        provider.category = "custom";
}

std::optional<std::string_view> ProviderLive::official_card_on_request() const {
    const OfficialCards* cards = client().official_cards();
    if (!cards || cards->card_on_request.empty()) return std::nullopt;
    return cards->card_on_request;
}

// ---- clients without providers -----------------------------------------------------------------------

namespace {

// Stands in for the facets of a client that keeps no providers, so that a provider operation
// entered for it is refused instead of reaching a null facet.
class ProviderFacetsRefused final : public ProviderLive, public ProviderWorkflow {
  public:
    explicit ProviderFacetsRefused(const ClientModule& client)
        : ProviderLive(&client, kRefusedPolicy), ProviderWorkflow(&client, kRefusedPolicy) {}

    // Its live row is empty: no files, every read and write refused.

  private:
    static constexpr ProviderPolicy kRefusedPolicy{
        .imports_live_as_default = false, .first_provider_becomes_current = false, .resync = ResyncStep::OwnServices};
};

// The stand-in of the module in place now. A test may put a module without provider facets in
// a client's place and take it away again, so a stand-in is made for the module asked and
// answers in that module's name. One made for a module no longer in place is kept, not freed,
// so that a caller still holding it never holds a dangling facet.
const ProviderFacetsRefused& provider_facets_refused(AppType app) {
    struct StandIn {
        const ClientModule* module = nullptr;
        std::uint64_t generation = 0;
        std::unique_ptr<const ProviderFacetsRefused> facets;
    };
    static std::mutex lock;
    static std::array<StandIn, kAppTypeCount> table;
    static std::vector<std::unique_ptr<const ProviderFacetsRefused>> retired;
    const ClientModule& module = client_module(app);
    const std::uint64_t generation = client_registry_generation();
    std::lock_guard guard(lock);
    StandIn& slot = table.at(static_cast<std::size_t>(app));
    if (!slot.facets || slot.module != &module || slot.generation != generation) {
        if (slot.facets) retired.push_back(std::move(slot.facets));
        slot = StandIn{&module, generation, std::make_unique<const ProviderFacetsRefused>(module)};
    }
    return *slot.facets;
}

} // namespace

const ProviderLive& provider_live_of(AppType app) {
    if (const ProviderLive* live = client_module(app).provider_live()) return *live;
    return provider_facets_refused(app);
}

const ProviderWorkflow& provider_workflow_of(AppType app) {
    if (const ProviderWorkflow* workflow = client_module(app).provider_workflow()) return *workflow;
    return provider_facets_refused(app);
}

} // namespace quvix::clients
