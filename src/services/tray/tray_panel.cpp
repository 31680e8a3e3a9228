/*
 * Prepares what the quick panel shows and runs its window from creation to release. The content
 * comes from the same model and submenu items as the native menu, turned into records the page can
 * read. Showing takes two steps: a placement with a new sequence number is stored and sent to the
 * page, and the page's layout answer then moves, clips and reveals the window. The runtime object
 * holds what these steps share, such as the placement, the pending flag and the recorded theme.
 * Hiding clears the pending flag, so a late answer cannot bring the panel back, and in lightweight
 * mode the hidden window is destroyed afterwards.
 */
#include "services/tray/tray_panel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/application.h"
#include "core/log/logging.h"
#include "database/dao/providers.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_texts.h"
#include "settings/store.h"

namespace quvix::services::tray {
namespace {

// The placement as sent: the stored placement, the fixed layout values and the texts.
struct PanelPlacementSent {
    // Comes back in the page's layout answer; apply_tray_panel_layout ignores an answer whose
    // number is not that of the latest show.
    std::uint64_t seq = 0;
    // Like gap, radius, layout and glass, this is not set by to_json: the default written here is
    // what the page receives.
    std::string platform = "windows";
    double scaleFactor = 1;
    std::string side;
    std::string edge;
    double boundsTop = 0;
    double boundsBottom = 0;
    double mainWidth = 0;
    double subWidth = 0;
    // The sizes in this record are in logical units, that is, physical pixels divided by
    // scaleFactor.
    double gap = 0.0;
    double radius = 8.0;
    std::string layout = "joined";
    std::string glass = "frosted";
    Json texts = Json::object();
};

} // namespace
} // namespace quvix::services::tray

namespace quvix::core::codec {

// Each record's keys, once, in the order they are written.
#define QUVIX_PANEL_TABLE(Type, build)                                                                                 \
    static const RecordCodec<services::tray::Type>& Type##_table() {                                                   \
        static const RecordCodec<services::tray::Type> c = [] {                                                        \
            using R = services::tray::Type;                                                                            \
            RecordCodec<R> r(#Type);                                                                                   \
            build;                                                                                                     \
            return r;                                                                                                  \
        }();                                                                                                           \
        return c;                                                                                                      \
    }
// Adds the read and write functions to a record's table. The table is a local static, built on
// first use and shared afterwards. The whole chain of calls passes as one macro argument because
// its commas all stand inside parentheses.
#define QUVIX_PANEL_CODEC(Type, build)                                                                                 \
    QUVIX_PANEL_TABLE(Type, build)                                                                                     \
    ReadResult<services::tray::Type> Codec<services::tray::Type>::read(const Json& v) {                                \
        return Type##_table().read(v);                                                                                 \
    }                                                                                                                  \
    Json Codec<services::tray::Type>::write(const services::tray::Type& v) { return Type##_table().write(v); }

// The strings are the keys the page sees, tied to members by pointer; renaming a member leaves the
// key alone, while changing a string changes the format.
QUVIX_PANEL_CODEC(TrayPanelQuotaLine, r.required("text", &R::text)
                                          .optional("left", &R::left)
                                          .required("warn", &R::warn)
                                          .optional("resetsAt", &R::resetsAt)
                                          .optional("emphasis", &R::emphasis))
QUVIX_PANEL_CODEC(TrayPanelQuota,
                  r.required("lines", &R::lines).optional("note", &R::note).optional("resetCredits", &R::resetCredits))
QUVIX_PANEL_CODEC(TrayPanelProvider, r.required("name", &R::name)
                                         .optional("hint", &R::hint)
                                         .optional("icon", &R::icon)
                                         .optional("iconColor", &R::iconColor)
                                         .optional("quota", &R::quota))
QUVIX_PANEL_CODEC(TrayPanelRow, r.required("kind", &R::kind)
                                    .required("id", &R::id)
                                    .required("text", &R::text)
                                    .required("enabled", &R::enabled)
                                    .required("checked", &R::checked)
                                    .optional("provider", &R::provider))
QUVIX_PANEL_CODEC(TrayPanelProblem, r.required("id", &R::id).required("text", &R::text))
QUVIX_PANEL_CODEC(TrayPanelApp, r.required("app", &R::app)
                                    .required("name", &R::name)
                                    .optional("current", &R::current)
                                    .required("mode", &R::mode)
                                    .required("modeKind", &R::modeKind)
                                    .optional("header", &R::header)
                                    .optional("attention", &R::attention)
                                    .optional("quota", &R::quota)
                                    .optional("addId", &R::addId)
                                    .required("addText", &R::addText)
                                    .required("rows", &R::rows))
QUVIX_PANEL_CODEC(TrayPanelState, r.required("problems", &R::problems)
                                      .optional("feedback", &R::feedback)
                                      .required("apps", &R::apps)
                                      .required("lightweight", &R::lightweight)
                                      .optional("quitHint", &R::quitHint))

// The placement record is this file's own.
QUVIX_PANEL_TABLE(PanelPlacementSent, r.required("seq", &R::seq)
                                          .required("platform", &R::platform)
                                          .required("scaleFactor", &R::scaleFactor)
                                          .required("side", &R::side)
                                          .required("edge", &R::edge)
                                          .required("boundsTop", &R::boundsTop)
                                          .required("boundsBottom", &R::boundsBottom)
                                          .required("mainWidth", &R::mainWidth)
                                          .required("subWidth", &R::subWidth)
                                          .required("gap", &R::gap)
                                          .required("radius", &R::radius)
                                          .required("layout", &R::layout)
                                          .required("glass", &R::glass)
                                          .required("texts", &R::texts))

template <> struct Codec<services::tray::PanelPlacementSent> {
    // Has no read function, because the placement only travels to the page.
    static Json write(const services::tray::PanelPlacementSent& v) { return PanelPlacementSent_table().write(v); }
};

#undef QUVIX_PANEL_CODEC
#undef QUVIX_PANEL_TABLE

} // namespace quvix::core::codec

namespace quvix::services::tray {
namespace {

std::shared_ptr<spdlog::logger> panel_log() { return core::log::log_target("quvix_lib::tray_panel"); }

template <class R> Json panel_json(const R& record) { return core::codec::Codec<R>::write(record); }

TrayPanelQuotaLine panel_quota_line(const TrayQuotaLine& line) {
    TrayPanelQuotaLine out;
    out.text = line.text;
    // A value that is not finite leaves "left" out, which differs from sending 0. Others are
    // limited to the range of a percentage: 130 becomes 100 and -5 becomes 0.
    if (std::isfinite(line.remaining)) out.left = std::clamp(line.remaining, 0.0, 100.0);
    // Uses the raw value. NaN compares false and gives no warning, while 0 does warn, unlike the
    // almost-out text in format_tray_app_title, which needs something left.
    out.warn = line.remaining < 20;
    out.resetsAt = line.resetsAt;
    out.emphasis = line.amount;
    return out;
}

// substr stops at the end of a short text, so "prov" tested for "prov:" compares as unequal and
// does not read past the end.
bool panel_starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Texts of the panel, by language; keys in the order the page expects.
constexpr std::array<std::string_view, 16> kPanelKeys{
    "switchProvider", "searchPlaceholder", "inUse",       "noMatch",     "openMain", "quit",
    "settings",       "lightweightMode",   "openPanel",   "usageLogs",   "resetsIn", "durationDays",
    "durationHours",  "durationMinutes",   "durationSep", "resetCredits"};
using PanelTexts = std::array<std::string_view, 16>;
// Texts are matched to kPanelKeys by position alone. A new key needs its text at the same place in
// each language table: std::array fills missing entries at the end with empty strings and the
// compiler does not object. The placeholders in braces are sent unfilled.
constexpr PanelTexts kPanelZh{
    "切换供应商", "搜索供应商…",      "使用中",   "没有匹配的供应商", "打开主窗口", "退出",    "设置",
    "轻量模式",   "打开快捷面板",     "使用日志", "{when}后重置",     "{n}天",      "{n}小时", "{n}分",
    "",           "可重置 {count} 次"};
constexpr PanelTexts kPanelZhTw{
    "切換供應商", "搜尋供應商…",      "使用中",   "沒有符合的供應商", "開啟主視窗", "結束",    "設定",
    "輕量模式",   "開啟快捷面板",     "使用日誌", "{when}後重置",     "{n}天",      "{n}小時", "{n}分",
    "",           "可重置 {count} 次"};
constexpr PanelTexts kPanelEn{"Switch provider",
                              "Search providers…",
                              "In use",
                              "No matching providers",
                              "Open main window",
                              "Quit",
                              "Settings",
                              "Lightweight mode",
                              "Open quick panel",
                              "Usage logs",
                              "Resets in {when}",
                              "{n}d",
                              "{n}h",
                              "{n}m",
                              " ",
                              "{count} resets available"};
constexpr PanelTexts kPanelJa{"プロバイダーを切り替え",
                              "プロバイダーを検索…",
                              "使用中",
                              "一致するプロバイダーはありません",
                              "メインウィンドウを開く",
                              "終了",
                              "設定",
                              "軽量モード",
                              "クイックパネルを開く",
                              "使用ログ",
                              "{when}後にリセット",
                              "{n}日",
                              "{n}時間",
                              "{n}分",
                              "",
                              "リセット可能 {count} 回"};
constexpr PanelTexts kPanelKo{
    "공급자 전환", "공급자 검색…",         "사용 중",   "일치하는 공급자 없음", "메인 창 열기", "종료",    "설정",
    "경량 모드",   "빠른 패널 열기",       "사용 로그", "{when} 후 초기화",     "{n}일",        "{n}시간", "{n}분",
    " ",           "초기화 {count}회 가능"};
constexpr PanelTexts kPanelRu{"Сменить провайдера",
                              "Поиск провайдеров…",
                              "Используется",
                              "Нет подходящих провайдеров",
                              "Открыть главное окно",
                              "Выйти",
                              "Настройки",
                              "Облегчённый режим",
                              "Открыть быструю панель",
                              "Журнал использования",
                              "Сброс через {when}",
                              "{n} д",
                              "{n} ч",
                              "{n} мин",
                              " ",
                              "Доступно сбросов: {count}"};
constexpr PanelTexts kPanelTr{"Sağlayıcı değiştir",
                              "Sağlayıcı ara…",
                              "Kullanımda",
                              "Eşleşen sağlayıcı yok",
                              "Ana pencereyi aç",
                              "Çık",
                              "Ayarlar",
                              "Hafif mod",
                              "Hızlı paneli aç",
                              "Kullanım günlükleri",
                              "{when} içinde sıfırlanır",
                              "{n} g",
                              "{n} sa",
                              "{n} dk",
                              " ",
                              "{count} sıfırlama hakkı var"};

// Null when no window service is registered. Each caller treats that as having no panel and
// returns quietly.
TrayWindows* windows_of(app::Application& app) { return app.try_state<TrayWindows>(); }

} // namespace

// ---- state record ----------------------------------------------------------------------

TrayPanelQuota build_tray_panel_quota(const TrayTexts& texts, const TrayQuota& quota,
                                      std::optional<std::size_t> reset_credits) {
    // An unavailable quota carries only its explanation; lines and reset credits are left out even
    // when the caller passed credits.
    TrayPanelQuota out;
    if (quota.kind == TrayQuota::Kind::Unavailable) {
        out.note = std::string(tray_quota_status_text(texts, quota.status));
        return out;
    }
    for (const auto& line : quota.lines) out.lines.push_back(panel_quota_line(line));
    // Tests for presence, not for a value above zero, so a known count of 0 is still sent.
    if (reset_credits) out.resetCredits = *reset_credits;
    return out;
}

// Translates native menu items into panel rows by reading their ids, so both surfaces offer the
// same choices under the same ids. The callback supplies the details of a provider and may answer
// with none. Submenus are skipped, and the header leaves the list to become a field of its own.
TrayPanelRows tray_panel_row(AppType app, const std::vector<TrayMenuItem>& items,
                             const std::function<std::optional<TrayPanelProvider>(const std::string&)>& provider_of) {
    const std::string key(app_type_as_str(app));
    const std::string header_id = fmt::format("info:{}:header", key);
    // Each prefix ends in a colon after the app's key or the marker, so one app's key cannot match
    // another that merely begins with it.
    const std::array<std::string, 3> prefixes{fmt::format("prov:{}:", key), fmt::format("nav:needs:{}:", key),
                                              fmt::format("info:{}:blocked:", key)};
    TrayPanelRows out;
    for (const auto& item : items) {
        TrayPanelRow row;
        if (item.kind == TrayMenuItem::Kind::Separator) {
            row.kind = "separator";
            out.rows.push_back(std::move(row));
            continue;
        }
        if (item.kind == TrayMenuItem::Kind::Submenu) continue;
        if (item.id == header_id) {
            out.header = item.text;
            continue;
        }
        std::optional<TrayPanelProvider> provider;
        for (const auto& prefix : prefixes) {
            // What follows the prefix is taken whole as the id, so ids with colons survive:
            // "prov:x:a:b" asks for "a:b".
            if (!panel_starts_with(item.id, prefix)) continue;
            // An empty rest is looked up too: a stored provider may carry the empty id.
            provider = provider_of(item.id.substr(prefix.size()));
            // At most one prefix is looked up, even when no provider is found for it.
            break;
        }
        std::string kind;
        // Going by what was found, not by the prefix, keeps a row without a known provider usable.
        // For app "x", "prov:x:p1" with a hit is a provider, "profile_none_x" a check, the enabled
        // "nav:app:x" an item and the disabled "info:x:projects" a label.
        if (provider)
            kind = "provider";
        else if (item.id.size() >= 8 && panel_starts_with(item.id, "profile_"))
            kind = "check";
        else
            kind = item.enabled ? "item" : "label";
        row.kind = kind;
        row.id = item.id;
        row.text = item.text;
        row.enabled = item.enabled;
        // Only a check item can be checked; the flag of any other kind is ignored.
        row.checked = item.kind == TrayMenuItem::Kind::Check && item.checked;
        row.provider = std::move(provider);
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Builds one card per app of the model. A read that fails makes the whole state an error, so the
// page never gets some of the cards only.
Result<TrayPanelState> build_tray_panel_state(app::Application& app, const app::AppState& state) {
    const TrayTexts texts = tray_texts_for_language();
    const TrayModel model = TRY(build_tray_model(app, state, texts));
    auto* db = TRY(app::require_database(state));
    const auto cache = tray_quota_cache(app, state);
    // Taken once, so the reset texts of all cards count from the same moment.
    const auto now = std::chrono::system_clock::now();
    TrayPanelState out;
    for (const auto& entry : model.entries) {
        const std::string key(app_type_as_str(entry.app));
        // Read again in full because the model's rows keep only id, name, detail and the
        // unsupported mark, while the cards also need icons and the quota source.
        auto providers = TRY(database::dao::query_providers_of_app(*db, key));
        // Both maps hold pointers: this one into the list just read, the next into the model.
        // Neither list changes while the card is built, and the maps end with the loop pass.
        std::map<std::string, const Provider*> by_id;
        for (const auto& [id, p] : providers) by_id.emplace(id, &p);
        std::map<std::string, const TrayProviderRow*> rows_by_id;
        for (const auto& row : entry.providers) rows_by_id.emplace(row.id, &row);

        TrayPanelApp card;
        card.app = key;
        card.name = std::string(app_display_name(entry.app));
        // Stays unset when nothing is current or when the current provider is not offered in the
        // tray.
        if (entry.currentProviderId)
            if (auto it = rows_by_id.find(*entry.currentProviderId); it != rows_by_id.end())
                card.current = it->second->name;
        card.mode = std::string(texts.direct);
        card.modeKind = "direct";
        const auto items = build_tray_app_submenu_items(texts, entry, now);
        // Called synchronously by tray_panel_row, so capturing the loop's locals by reference is
        // sound. An id missing from the second read gives no details, and its row is then shown as
        // a plain item or label.
        auto rows = tray_panel_row(entry.app, items, [&](const std::string& id) -> std::optional<TrayPanelProvider> {
            auto it = by_id.find(id);
            if (it == by_id.end()) return std::nullopt;
            const Provider& p = *it->second;
            TrayPanelProvider details;
            details.name = p.name;
            if (auto row = rows_by_id.find(id); row != rows_by_id.end()) details.hint = row->second->detail;
            details.icon = p.icon;
            details.iconColor = p.iconColor;
            const auto source = tray_quota_source_of(entry.app, p);
            // Each provider reads the answer for its own source from the cache, so rows that are
            // not current can show a quota too.
            const TrayQuota own = cached_tray_quota_lines(*cache, entry.app, id, source, texts);
            // None means there is nothing to tell and leaves the field out. An unavailable quota
            // is still sent, since its note explains why there are no numbers.
            if (own.kind != TrayQuota::Kind::None)
                details.quota =
                    build_tray_panel_quota(texts, own, cached_tray_reset_credits(*cache, entry.app, source));
            return details;
        });
        card.header = rows.header;
        if (entry.hasProblem) card.attention = std::string(texts.needsAttention);
        // The credits belong to the current provider's source, and are used only when the card has
        // a quota at all.
        std::optional<std::size_t> reset_credits;
        if (entry.currentProviderId)
            if (auto it = by_id.find(*entry.currentProviderId); it != by_id.end())
                reset_credits =
                    cached_tray_reset_credits(*cache, entry.app, tray_quota_source_of(entry.app, *it->second));
        if (entry.quota.kind != TrayQuota::Kind::None)
            card.quota = build_tray_panel_quota(texts, entry.quota, reset_credits);
        // Set only for an app without providers, with the same id as the native menu's item for
        // adding one. The text is sent in any case.
        if (entry.providers.empty()) card.addId = fmt::format("nav:add:{}", key);
        card.addText = std::string(texts.addProvider);
        card.rows = std::move(rows.rows);
        out.apps.push_back(std::move(card));
    }
    // All problems are listed here; the native menu's limit of two lines does not apply. The ids
    // equal those of the menu lines.
    for (const auto& p : model.problems)
        out.problems.push_back(
            TrayPanelProblem{fmt::format("nav:app:{}:failed", app_type_as_str(p.app)), tray_problem_text(texts, p)});
    if (model.notice) out.feedback = format_tray_notice(texts, *model.notice);
    out.lightweight = tray_runtime(app).lightweight();
    return out;
}

// ---- placement ---------------------------------------------------------------------------

Json tray_panel_texts(std::string_view language) {
    // Codes are compared whole. Any code not listed below, "zh" included, gets the Simplified
    // Chinese table.
    const PanelTexts* texts = &kPanelZh;
    if (language == "zh-TW")
        texts = &kPanelZhTw;
    else if (language == "en")
        texts = &kPanelEn;
    else if (language == "tr")
        texts = &kPanelTr;
    else if (language == "ru")
        texts = &kPanelRu;
    else if (language == "ko")
        texts = &kPanelKo;
    else if (language == "ja")
        texts = &kPanelJa;
    Json out = Json::object();
    for (std::size_t i = 0; i < kPanelKeys.size(); ++i) out[std::string(kPanelKeys[i])] = std::string((*texts)[i]);
    return out;
}

// Judged by the centre of the icon. The left and top edges belong to a monitor and the right and
// bottom do not, so with two 1920-wide monitors side by side a centre at x = 1920 lies on the
// second only.
std::optional<TrayMonitor> monitor_for_icon(const std::vector<TrayMonitor>& monitors,
                                            const std::optional<TrayMonitor>& primary, double x, double y, double w,
                                            double h) {
    // With no list at all the primary monitor is the answer, which may itself be empty; the caller
    // then gives up on showing.
    if (monitors.empty()) return primary;
    const double cx = x + w * 0.5;
    const double cy = y + h * 0.5;
    for (const auto& m : monitors)
        if (m.x <= cx && cx < m.x + m.width && m.y <= cy && cy < m.y + m.height) return m;
    // Reached when the centre lies on no monitor. The first one is taken, so the panel still opens
    // somewhere visible.
    return monitors.front();
}

// Takes physical pixels and answers in logical units. Example at scale 1, work area 1920 x 1040 at
// the origin, icon at (1700, 1040) sized 24 x 40: the main card would start at 1552, the icon's
// centre at 1060 puts the panel at the bottom edge with anchor_y 1034, and with only 40 free on
// the right the sub card goes left.
TrayPanelPlacement compute_tray_panel_placement(const TrayMonitor& monitor, double x, double y, double w, double h,
                                                std::uint64_t seq) {
    // Zero, negative and NaN all fail the comparison and become 1, which keeps the divisions below
    // valid.
    const double s = monitor.scale > 0 ? monitor.scale : 1;
    const double left = monitor.work_x / s;
    const double right = (monitor.work_x + monitor.work_width) / s;
    const double top = monitor.work_y / s;
    const double bottom = (monitor.work_y + monitor.work_height) / s;
    // Shrinks both cards alike when they do not fit side by side: 620 is 320 plus 300, and 16 is
    // the margin of 8 on both sides. A work area 326 wide gives 0.5, so cards of 160 and 150. The
    // inner maximum keeps the factor above zero.
    const double k = std::min(1.0, std::max(1.0, right - left - 16) / 620);
    const double main_width = 320 * k;
    const double sub_width = 300 * k;
    const double min_x = left + 8;
    const double max_x = right - 8 - main_width;
    // On a very narrow work area max_x may fall below min_x, and std::clamp is undefined when its
    // bounds are reversed.
    const double upper = std::max(min_x, max_x);
    // Centres the main card on the icon, then pushes it inside the margins.
    const double main_x = std::clamp(x / s + (w / s) * 0.5 - main_width * 0.5, min_x, upper);

    TrayPanelPlacement p;
    p.seq = seq;
    p.scaleFactor = s;
    const double icon_cy = y / s + (h / s) * 0.5;
    // Compares the icon's centre with the middle of the work area: an icon in the lower half makes
    // the panel open upwards, any other downwards.
    if (icon_cy > (top + bottom) / 2) {
        p.edge = "bottom";
        // Leaves a gap of 6 to the icon but never reaches past the work area. An icon inside the
        // taskbar lies outside that area, so either bound can win.
        p.anchor_y = std::min(bottom, y / s - 6);
    } else {
        p.edge = "top";
        p.anchor_y = std::max(top, y / s + h / s + 6);
    }
    const double space_right = (right - 8) - (main_x + main_width);
    const double space_left = main_x - min_x;
    // Right is preferred whenever the sub card fits there. If it fits on neither side, the roomier
    // side wins, and a tie goes to the right.
    if (space_right >= sub_width || space_right >= space_left) {
        p.side = "right";
        // Shifts the main card just far enough to the left for the sub card to end at the right
        // margin; the other branch does the mirror image.
        p.anchor_x = std::min(main_x, max_x - sub_width);
    } else {
        p.side = "left";
        p.anchor_x = std::max(main_x, min_x + sub_width);
    }
    // Both bounds are relative to the anchor. In the example above they are 8 - 1034 = -1026 and
    // 1032 - 1034 = -2.
    p.boundsTop = top + 8 - p.anchor_y;
    p.boundsBottom = bottom - 8 - p.anchor_y;
    p.mainWidth = main_width;
    p.subWidth = sub_width;
    return p;
}

// The anchor is not among the values sent: the page answers with offsets from it, and
// apply_tray_panel_layout adds them to the stored placement.
Json to_json(const TrayPanelPlacement& p, std::string_view language) {
    PanelPlacementSent out;
    out.seq = p.seq;
    out.scaleFactor = p.scaleFactor;
    out.side = p.side;
    out.edge = p.edge;
    out.boundsTop = p.boundsTop;
    out.boundsBottom = p.boundsBottom;
    out.mainWidth = p.mainWidth;
    out.subWidth = p.subWidth;
    out.texts = tray_panel_texts(language);
    return panel_json(out);
}

// ---- the window -----------------------------------------------------------------------------

namespace {

bool get_or_create_tray_panel(app::Application& app, TrayWindows& windows) {
    if (windows.exists(kTrayPanelLabel)) return true;
    // The recorded theme belonged to an earlier window. Kept, it could make the first theme of the
    // new one look already applied.
    tray_runtime(app).reset_theme();
    if (auto r = windows.create_tray_panel(); !r) {
        panel_log()->error("[TrayPanel] 创建面板窗口失败: {}", r.error().display());
        return false;
    }
    return true;
}

// Carries no data; it only says that something changed.
void emit_panel_changed(app::Application& app) { app.events().emit_to(kTrayPanelLabel, "tray-panel-changed", nullptr); }

} // namespace

// Does not make the window visible itself. It records the show and tells the page; the window
// appears once the page's layout comes back. The callers make sure that the panel window exists
// first.
void show_tray_panel_at(app::Application& app, double x, double y, double w, double h) {
    TrayWindows* windows = windows_of(app);
    if (!windows) return;
    auto monitor = monitor_for_icon(windows->monitors(), windows->primary_monitor(), x, y, w, h);
    if (!monitor) {
        panel_log()->warn("[TrayPanel] 找不到图标所在的显示器");
        return;
    }
    TrayRuntime& runtime = tray_runtime(app);
    // Each show gets its own number, which turns layout answers and the delayed check of earlier
    // shows stale.
    const std::uint64_t seq = runtime.next_show();
    auto placement = compute_tray_panel_placement(*monitor, x, y, w, h, seq);
    // Stored with the placement so that a later request for it gets texts in the language of this
    // show.
    placement.language = tray_language();
    // Placement, pending flag and cleared rectangle must be in place before the event goes out, as
    // the page may answer at once from another thread and its answer is judged by them.
    runtime.store_placement(placement);
    runtime.region_pending().store(true);
    // Makes the next layout count as a change, so the window is positioned for every show, even at
    // the same place as before.
    runtime.clear_applied_rect();
    app.events().emit_to(kTrayPanelLabel, "tray-panel-show", to_json(placement, placement.language));
    app.tasks().submit([&app, seq] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        TrayRuntime& rt = tray_runtime(app);
        // Only writes a log line. The number check keeps it quiet when a newer show has replaced
        // this one, and the flag when the panel was revealed or hidden meanwhile.
        if (rt.shows() == seq && rt.region_pending().load())
            panel_log()->debug("[TrayPanel] 等待 Windows 面板区域就绪");
    });
    // The quota lines the panel is about to show, fresh (throttled inside).
    app.tasks().submit([&app] { refresh_tray_usage(app); });
}

void toggle_tray_panel_at_icon(app::Application& app, double x, double y, double w, double h) {
    TrayWindows* windows = windows_of(app);
    if (!windows) return;
    // An unreadable visibility counts as hidden, so the click goes on to open the panel.
    if (windows->exists(kTrayPanelLabel) && windows->is_visible(kTrayPanelLabel).value_or(false)) {
        hide_tray_panel(app);
        return;
    }
    auto hidden_at = tray_runtime(app).take_hidden_at();
    // Clicking the icon while the panel is open first takes its focus, which hides it, and only
    // then arrives here. Without this pause the same click would open it again: a panel hidden 120
    // ms ago stays closed, one hidden 300 ms ago opens.
    if (hidden_at && TrayRuntime::Clock::now() - *hidden_at < std::chrono::milliseconds(300)) return;
    if (!get_or_create_tray_panel(app, *windows)) return;
    show_tray_panel_at(app, x, y, w, h);
}

void open_tray_panel_from_menu(app::Application& app) {
    TrayWindows* windows = windows_of(app);
    if (!windows || !get_or_create_tray_panel(app, *windows)) return;
    // Opened from a menu there is no icon rectangle, so the cursor stands in as an icon of 1 x 1.
    // An unreadable position becomes (0, 0), and the placement keeps the panel inside the work
    // area.
    auto cursor = windows->cursor_position().value_or(std::make_pair(0.0, 0.0));
    show_tray_panel_at(app, cursor.first, cursor.second, 1, 1);
}

void hide_tray_panel(app::Application& app) {
    TrayRuntime& runtime = tray_runtime(app);
    TrayWindows* windows = windows_of(app);
    if (!windows || !windows->exists(kTrayPanelLabel)) return;
    // Cleared before hiding: a layout answer still on its way then finds no pending show and
    // cannot reveal the window again.
    runtime.region_pending().store(false);
    windows->hide(kTrayPanelLabel);
    // Whatever notice the panel displayed counts as seen once the panel is closed.
    runtime.mark_tray_notice_seen();
    release_tray_panel_in_lightweight(app);
}

void tray_panel_focus_lost(app::Application& app) {
    TrayWindows* windows = windows_of(app);
    if (!windows) return;
    auto visible = windows->is_visible(kTrayPanelLabel);
    // Nothing is recorded for a panel that is hidden already or cannot be read. Otherwise a stray
    // focus event would start the pause in toggle_tray_panel_at_icon and swallow the next click.
    if (!visible || !*visible) return;
    // Recorded only on this path; a panel closed by clicking its icon can be opened again at once.
    tray_runtime(app).mark_hidden_on_focus_loss();
    hide_tray_panel(app);
}

// Bursts of changes are thinned out by the runtime: a change is sent at once, sent after a delay,
// or absorbed. Without a panel window the throttle is not consulted, so it only counts changes a
// page could receive.
void notify_tray_panel_changed(app::Application& app) {
    TrayWindows* windows = windows_of(app);
    if (!windows || !windows->exists(kTrayPanelLabel)) return;
    auto decision = tray_runtime(app).throttle_change();
    using Kind = TrayRuntime::ThrottleDecision::Kind;
    if (decision.kind == Kind::Absorbed) return;
    if (decision.kind == Kind::EmitNow) {
        emit_panel_changed(app);
        return;
    }
    app.tasks().submit([&app, delay = decision.delay] {
        std::this_thread::sleep_for(delay);
        tray_runtime(app).finish_delayed_emission();
        emit_panel_changed(app);
    });
}

void release_tray_panel_in_lightweight(app::Application& app) {
    TrayRuntime& runtime = tray_runtime(app);
    TrayWindows* windows = windows_of(app);
    // A quick test that avoids queuing work for nothing. The queued step repeats these conditions,
    // because each can change before it runs.
    if (!runtime.lightweight() || !windows || !windows->exists(kTrayPanelLabel)) return;
    // Later on the windows' thread: a hide from the panel's own focus-loss event must not
    // destroy the window inside that event. By then a new show may be pending, or the mode
    // left: both keep the window.
    windows->run_on_ui_later([&app] {
        TrayRuntime& rt = tray_runtime(app);
        TrayWindows* w = windows_of(app);
        if (!w || !w->exists(kTrayPanelLabel) || !rt.lightweight() || rt.region_pending().load()) return;
        // A panel whose visibility cannot be read is released as a hidden one.
        if (w->is_visible(kTrayPanelLabel).value_or(false)) return;
        if (auto r = w->destroy(kTrayPanelLabel); !r)
            panel_log()->warn("[TrayPanel] 轻量模式下销毁面板窗口失败: {}", r.error().display());
    });
}

// Rounds halves away from zero and saturates: 101 at scale 1.5 is 151.5 and gives 152. The limits
// are tested before the cast, because converting a double outside the integer's range is
// undefined.
std::int32_t tray_panel_pixels(double value, double scale) {
    const double v = value * scale;
    // NaN would fail both limit tests below and reach the cast.
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// Gives the smallest rectangle around all cards, in physical pixels. One card at (10, 20) sized
// 300 x 400 at scale 1.5 gives left 15, top 30, right 466 and bottom 631, with 24 as the last
// value.
std::optional<TrayPanelRegion> tray_panel_region(const std::vector<CardRect>& cards, double scale) {
    if (cards.empty()) return std::nullopt;
    // Starts from the first card and not from zero, since otherwise the origin would always be
    // part of the rectangle.
    double left = cards.front().x, top = cards.front().y;
    double right = left + cards.front().width, bottom = top + cards.front().height;
    for (const auto& c : cards) {
        left = std::min(left, c.x);
        top = std::min(top, c.y);
        right = std::max(right, c.x + c.width);
        bottom = std::max(bottom, c.y + c.height);
    }
    auto px = [scale](double v) { return tray_panel_pixels(v, scale); };
    // Widens the right and bottom edges by one pixel, except at the integer's maximum, where
    // adding would overflow.
    auto plus_one = [](std::int32_t v) { return v == std::numeric_limits<std::int32_t>::max() ? v : v + 1; };
    return TrayPanelRegion{px(left), px(top), plus_one(px(right)), plus_one(px(bottom)), px(16)};
}

// The page's answer to a show, and also its report of any later change in size. Until a first show
// has stored a placement there is nothing to measure against, and the call does nothing.
void apply_tray_panel_layout(app::Application& app, const PanelLayout& layout) {
    TrayRuntime& runtime = tray_runtime(app);
    auto placement = runtime.placement();
    if (!placement) return;
    TrayWindows* windows = windows_of(app);
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (layout.seq != placement->seq || !(layout.width > 0) || !(layout.height > 0) || !windows ||
        !windows->exists(kTrayPanelLabel))
        return;
    // No answer is the page following the system's theme (no theme of its own chosen): the
    // window follows it too, rather than taking a light frame around a page drawn dark.
    if (!layout.dark) {
        // The runtime's record decides whether the window is touched, so a page that reports the
        // same theme with each layout does not set it each time.
        if (runtime.record_theme(PanelTheme::System)) (void)windows->set_window_theme(kTrayPanelLabel, std::nullopt);
    } else if (runtime.record_theme(*layout.dark ? PanelTheme::Dark : PanelTheme::Light)) {
        windows->set_dark_theme(kTrayPanelLabel, *layout.dark);
    }
    // The horizontal offset is subtracted and the vertical one added. With the anchor at (1552,
    // 1034), offsets of 300 and -500 put the window at (1252, 534).
    const PanelRect target{placement->anchor_x - layout.offsetX, placement->anchor_y + layout.offsetY, layout.width,
                           layout.height};
    const bool changed = runtime.record_applied_rect(target);
    // Moved first, then clipped (also when it did not move): the region is measured on the
    // window where it now is. The first clip of a show reveals it; without cards it is moved
    // but stays hidden, its show still pending.
    std::optional<PanelClientRect> client;
    if (changed) client = PanelClientRect{target.x, target.y, target.width, target.height};
    // The exchange hands out the pending flag once: the first call gets true and reveals the
    // window, and later layouts of the same show get false.
    windows->lay_out_tray_panel(client, placement->scaleFactor, tray_panel_region(layout.cards, placement->scaleFactor),
                                [&runtime] { return runtime.region_pending().exchange(false); });
}

// Lets the page ask for the current placement itself. It is also answered while a show is pending,
// when the window is still hidden, so a page that starts up too late for the show event can catch
// up. Otherwise the answer is null.
Json tray_panel_placement_json(app::Application& app) {
    TrayRuntime& runtime = tray_runtime(app);
    TrayWindows* windows = windows_of(app);
    const bool visible =
        windows && windows->exists(kTrayPanelLabel) && windows->is_visible(kTrayPanelLabel).value_or(false);
    if (!visible && !runtime.region_pending().load()) return nullptr;
    auto placement = runtime.placement();
    if (!placement) return nullptr;
    return to_json(*placement, placement->language);
}

// ---- window fitting ----------------------------------------------------------------------------

std::optional<WindowFit> fit_window_rect(const FitRect& outer, std::int64_t inner_width, std::int64_t inner_height,
                                         const FitRect& work) {
    // Shrinks and moves a window until it lies inside the work area. Example: a work area of 1920
    // x 1040 at the origin, an outer rectangle 2000 x 900 at (-50, 100) and an inner size of 1984
    // x 861 give 1920 x 900 at (0, 100) with an inner size of 1904 x 861.
    const std::int64_t new_w = std::min(outer.width, work.width);
    const std::int64_t new_h = std::min(outer.height, work.height);
    auto sat = [](std::int64_t v) {
        return std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max());
    };
    // The largest allowed position puts the far edge on the work area's edge. It is limited to the
    // 32-bit range and never falls below the near edge, which keeps the bounds of std::clamp in
    // order.
    const std::int64_t new_x = std::clamp(outer.x, work.x, std::max(work.x, sat(work.x + (work.width - new_w))));
    const std::int64_t new_y = std::clamp(outer.y, work.y, std::max(work.y, sat(work.y + (work.height - new_h))));
    const bool fits = outer.width <= work.width && outer.height <= work.height;
    // No value tells the caller to leave the window alone.
    if (fits && new_x == outer.x && new_y == outer.y) return std::nullopt;
    WindowFit fit{{new_x, new_y, new_w, new_h}, std::nullopt};
    // A window that is only moved gets no inner size. For a resized one the inner size shrinks by
    // as much as the outer, so the frame keeps its thickness.
    if (new_w != outer.width || new_h != outer.height) {
        // A frame thicker than the remaining size would make the difference negative; it stops at
        // 0 and at the largest 32-bit unsigned value.
        auto floor0 = [](std::int64_t v) {
            return std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max());
        };
        fit.inner_size =
            std::make_pair(floor0(inner_width - (outer.width - new_w)), floor0(inner_height - (outer.height - new_h)));
    }
    return fit;
}

} // namespace quvix::services::tray
