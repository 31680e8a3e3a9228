#include "services/desktop_app_manager/msix_policy_tx.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/atomic_write.h"
#include "config/json_value_file.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/url.h"
#include "platform/fs.h"
#include "services/desktop_app_manager/manager_paths.h"
#include "services/desktop_app_manager/manager_store.h"
#include "services/desktop_app_manager/provenance.h"
#include "services/desktop_app_manager/windows_engine.h"

namespace quvix::services::desktop_app_manager {
namespace {

auto policy_log() { return core::log::log_target("codex_manager_core::app::msix_policy_tx"); }

// The file of one transaction; a start-up recovery needs its id, target and transition, the
// rest is informative.
const core::codec::RecordCodec<MsixPolicyTransaction>& policy_tx_codec() {
    static const core::codec::RecordCodec<MsixPolicyTransaction> codec = [] {
        using R = MsixPolicyTransaction;
        core::codec::RecordCodec<R> c("MsixPolicyTransaction");
        c.defaulted("schemaVersion", &R::schema_version, std::uint32_t{1})
            .required("id", &R::id)
            .required("targetPackageFullName", &R::target_package_full_name)
            .required("transition", &R::transition)
            .defaulted("startedUnix", &R::started_unix, std::uint64_t{0});
        return c;
    }();
    return codec;
}

// A record whose bytes were read but hold no transaction can never be settled, and while it is
// named "*.json" it refuses every later begin. It is kept, under a name of its own beside it
// that no begin counts; none: no free name, or the rename was refused.
std::optional<std::filesystem::path> set_invalid_policy_tx_aside(const std::filesystem::path& file,
                                                                 std::error_code& ec) {
    for (int n = 1; n <= 100; ++n) {
        const auto aside = with_added_extension(file, n == 1 ? "invalid" : "invalid-" + std::to_string(n));
        // Only a name proven free is taken: a rename would replace what is there.
        std::error_code probe;
        if (platform::entry_status(aside, probe).type() != std::filesystem::file_type::not_found) continue;
        ec = platform::rename_path(file, aside);
        if (ec) return std::nullopt;
        return aside;
    }
    ec = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

std::vector<std::string> finish(MsixPolicyTransactionGuard& guard, bool requested) {
    auto tx = guard.take();
    if (!tx) return {};
    const bool value = requested ? tx->transition.requested_disabled : tx->transition.previous_disabled;
    if (auto applied = apply_codex_self_update_policy(value); !applied) {
        policy_log()->warn("MSIX policy transaction finalization warning id={} error={}", tx->id,
                           applied.error().display());
        return {
            fmt::format("MSIX 已处理，但自动更新策略暂未完成（{}）；管理器下次启动会重试", applied.error().display())};
    }
    std::string cleanup;
    if (auto file = msix_policy_transaction_path(tx->id); !file) {
        cleanup = "无法定位 MSIX 策略事务目录";
    } else if (auto removed = platform::remove_file(*file); !removed) {
        // A file's removal only: a folder someone put under the record's name is not ours to
        // take, even an empty one, and stays with the warning.
        const auto* io = std::get_if<IoError>(&removed.error().cause());
        cleanup = fmt::format("删除 MSIX 策略事务失败（{}）: {}", core::text::path_to_utf8(*file),
                              io != nullptr ? io->text() : removed.error().display());
    }
    if (cleanup.empty()) return {};
    policy_log()->warn("MSIX policy transaction cleanup warning id={} error={}", tx->id, cleanup);
    return {fmt::format("自动更新策略已生效，但 MSIX 策略事务日志暂未清理（{}）；下次启动会自动清理", cleanup)};
}

} // namespace

MsixPolicyTransactionGuard::~MsixPolicyTransactionGuard() {
    if (m_tx)
        policy_log()->warn("MSIX policy transaction left pending for startup recovery id={} target={}", m_tx->id,
                           m_tx->target_package_full_name);
}

std::optional<std::filesystem::path> msix_policy_transaction_dir() {
    auto dir = manager_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "msix-policy-transactions";
}

std::optional<std::filesystem::path> msix_policy_transaction_path(std::string_view id) {
    auto dir = msix_policy_transaction_dir();
    if (!dir) return std::nullopt;
    return *dir / core::text::path_from_text((std::string(id) + ".json"));
}

ManagerResult<MsixPolicyTransactionGuard>
begin_msix_policy_transaction(std::string_view raw_target, bool previous_disabled, bool requested_disabled) {
    const std::string target(core::text::trim_white_space(raw_target));
    const std::string lower = network::ascii_lower(target);
    if (target.empty() || target.size() > 512 || lower.size() <= 12 || !lower.starts_with("openai.codex_"))
        return std::unexpected(ManagerError::internal("MSIX 策略事务的目标包身份无效"));
    auto dir = msix_policy_transaction_dir();
    if (dir) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(*dir, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            if (it->path().extension() == ".json")
                return std::unexpected(ManagerError::internal("仍有上一次 MSIX 安装策略等待恢复，请重启管理器后再试"));
    }
    MsixPolicyTransaction tx{
        1, manager_new_uuid(), target, {previous_disabled, requested_disabled}, unix_now_seconds()};
    // Resolved once: the folder the file is written into is the one just checked for.
    const auto file = dir ? std::optional(*dir / core::text::path_from_text((tx.id + ".json"))) : std::nullopt;
    if (!file) return std::unexpected(ManagerError::internal("无法定位 MSIX 策略事务目录"));
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec)
        return std::unexpected(
            ManagerError::internal("创建 MSIX 策略事务目录失败: " + IoError::from_error_code(ec).text()));
    // A target that is not UTF-8 cannot be written as JSON.
    auto bytes = config::to_pretty_json_unsorted(policy_tx_codec().write(tx));
    if (!bytes)
        return std::unexpected(ManagerError::internal("序列化 MSIX 策略事务失败: " + json_writer_text(bytes.error())));
    if (auto written = atomic_write_with_backup(*file, *bytes); !written)
        return std::unexpected(ManagerError::internal("写入 MSIX 策略事务失败: " + written.error().display()));
    policy_log()->info("MSIX policy transaction prepared id={} target={}", tx.id, target);
    return MsixPolicyTransactionGuard(std::move(tx));
}

std::vector<std::string> commit_msix_policy_transaction(MsixPolicyTransactionGuard& guard) {
    return finish(guard, true);
}

std::vector<std::string> roll_back_msix_policy_transaction(MsixPolicyTransactionGuard& guard) {
    return finish(guard, false);
}

MsixPolicyRecoverySummary recover_msix_policy_transactions(WindowsEngine* engine) {
    MsixPolicyRecoverySummary summary;
    auto dir = msix_policy_transaction_dir();
    if (!dir) return summary;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(*dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".json") files.push_back(it->path());
    for (const auto& file : files) {
        ++summary.scanned;
        // A file that cannot be read now (held by another program, say) stays for the next start.
        const auto text = read_text_file(file);
        if (!text) {
            ++summary.failed;
            policy_log()->error("MSIX policy transaction recovery failed path={} error=unreadable record",
                                core::text::path_to_utf8(file));
            continue;
        }
        // A key the record does not know is skipped whatever it holds, as a newer manager may write.
        auto tx = core::codec::read_from_text_skipping_any_value<MsixPolicyTransaction>(
            *text, [](const Json& v) { return policy_tx_codec().read(v); });
        // Settling removes `<id>.json`: a record naming another id (a copy, a hand edit) would
        // remove some other file, or none, and leave this one refusing every begin.
        std::optional<std::string> invalid;
        if (!tx)
            invalid = tx.error().text();
        else if (core::text::path_from_text(tx->id + ".json") != file.filename())
            invalid = "id " + tx->id + " does not name its file";
        if (invalid) {
            ++summary.failed;
            std::error_code ec;
            if (const auto aside = set_invalid_policy_tx_aside(file, ec))
                policy_log()->error("MSIX policy transaction recovery failed path={} error=invalid record ({}); "
                                    "moved aside to {}",
                                    core::text::path_to_utf8(file), *invalid, core::text::path_to_utf8(*aside));
            else
                policy_log()->error("MSIX policy transaction recovery failed path={} error=invalid record ({}); "
                                    "could not move it aside: {}",
                                    core::text::path_to_utf8(file), *invalid, IoError::from_error_code(ec).text());
            continue;
        }
        std::optional<std::string> registered;
        if (engine)
            if (auto answered = engine->registered_msix_full_name()) registered = std::move(*answered);
        const bool deployed =
            registered && network::ascii_lower(*registered) == network::ascii_lower(tx->target_package_full_name);
        MsixPolicyTransactionGuard guard(*tx);
        auto warnings = deployed ? commit_msix_policy_transaction(guard) : roll_back_msix_policy_transaction(guard);
        if (!warnings.empty()) {
            ++summary.failed;
            continue;
        }
        ++(deployed ? summary.committed : summary.rolled_back);
        policy_log()->info("MSIX policy transaction recovered id={} deployed={}", tx->id, deployed);
    }
    return summary;
}

} // namespace quvix::services::desktop_app_manager
