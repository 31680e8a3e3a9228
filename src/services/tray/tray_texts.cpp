/*
 * Supplies the tray's wording: it picks a language, copies that language's table of templates and
 * fills in their placeholders. The language is the saved setting if there is one, otherwise it is
 * derived from the system locale by system_locale_name and detect_system_tray_language.
 * tray_texts_for_language joins that choice with the used-or-remaining quota preference. Callers
 * then pass a template through fill_tray_template, or through fill_tray_label_template when it
 * carries a quota label. Lengths are counted in Unicode characters rather than bytes, since most
 * of the tables are not ASCII.
 */
#include "services/tray/tray_texts.h"

#include <cctype>
#include <cstdlib>

#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "platform/locale.h"
#include "settings/store.h"

namespace quvix::services::tray {
namespace {

// Positional, in the order of `TrayTexts`.
constexpr TrayTexts kZh{"打开 QuvixHub",
                        "打开官方网站",
                        "轻量模式",
                        "退出 QuvixHub",
                        "项目",
                        "不使用项目",
                        "直连",
                        "打开 {app} 页面",
                        "添加供应商…",
                        "快用完",
                        "需要处理",
                        "{app} 没切换成功：{reason}",
                        "还有 {count} 个问题，打开 QuvixHub 查看",
                        "QuvixHub · 需要处理：{problem}",
                        "{app} 已切换到 {name}，重启 {app} 后生效",
                        "已把项目「{name}」用到 {app}",
                        "5 小时",
                        "每周",
                        "Fable",
                        "每月",
                        "30 天",
                        "额度",
                        "Pro",
                        "Flash",
                        "Flash Lite",
                        "Credits",
                        "{labelSp}剩余 {value}%",
                        "{labelSp}已用 {value}%",
                        "{labelSp}已用完",
                        "余额 {value}",
                        "套餐已过期",
                        "已使用 {value}",
                        "额度查询失败",
                        "额度查询失败：登录已过期",
                        "额度查询失败：令牌待刷新",
                        "{labelSp}额度 {when}重置",
                        "{labelSp}额度 {when} 重置",
                        "%-m 月 %-d 日"};

// Each table fills the same fields by position, so a text added to or removed from `TrayTexts` has
// to change at the same place in every table. A shift between two strings still compiles and shows
// the wrong wording.
constexpr TrayTexts kZhTw{"開啟 QuvixHub",
                          "開啟官方網站",
                          "輕量模式",
                          "退出 QuvixHub",
                          "專案",
                          "不使用專案",
                          "直連",
                          "開啟 {app} 頁面",
                          "新增供應商…",
                          "快用完",
                          "需要處理",
                          "{app} 沒切換成功：{reason}",
                          "還有 {count} 個問題，開啟 QuvixHub 查看",
                          "QuvixHub · 需要處理：{problem}",
                          "{app} 已切換到 {name}，重新啟動 {app} 後生效",
                          "已把專案「{name}」套用到 {app}",
                          "5 小時",
                          "每週",
                          "Fable",
                          "每月",
                          "30 天",
                          "額度",
                          "Pro",
                          "Flash",
                          "Flash Lite",
                          "Credits",
                          "{labelSp}剩餘 {value}%",
                          "{labelSp}已用 {value}%",
                          "{labelSp}已用完",
                          "餘額 {value}",
                          "方案已過期",
                          "已使用 {value}",
                          "額度查詢失敗",
                          "額度查詢失敗：登入已過期",
                          "額度查詢失敗：權杖待重新整理",
                          "{labelSp}額度 {when}重置",
                          "{labelSp}額度 {when} 重置",
                          "%-m 月 %-d 日"};

// These quota templates use {label} followed by a written space, while the Chinese ones use
// {labelSp} and leave the space to fill_tray_label_template.
constexpr TrayTexts kEn{"Open QuvixHub",
                        "Open official website",
                        "Lightweight mode",
                        "Quit QuvixHub",
                        "Projects",
                        "No project",
                        "Direct",
                        "Open {app} page",
                        "Add provider…",
                        "almost out",
                        "needs attention",
                        "{app} didn't switch: {reason}",
                        "{count} more issues — open QuvixHub to see them",
                        "QuvixHub · Needs attention: {problem}",
                        "{app} switched to {name}. Restart {app} to apply",
                        "Applied project “{name}” to {app}",
                        "5-hour",
                        "Weekly",
                        "Fable",
                        "Monthly",
                        "30-day",
                        "Credits",
                        "Pro",
                        "Flash",
                        "Flash Lite",
                        "Credits",
                        "{label} {value}% left",
                        "{label} {value}% used",
                        "{label} used up",
                        "Balance {value}",
                        "Plan expired",
                        "Used {value}",
                        "Quota unavailable",
                        "Quota unavailable: sign-in expired",
                        "Quota unavailable: token refresh pending",
                        "{label} quota resets {when}",
                        "{label} quota resets at {when}",
                        "%b %-d"};

// The two reset templates are the same here because Japanese needs no different wording, but both
// places must be filled to keep the date pattern after them in its own field.
constexpr TrayTexts kJa{"QuvixHub を開く",
                        "公式サイトを開く",
                        "軽量モード",
                        "QuvixHub を終了",
                        "プロジェクト",
                        "プロジェクトを使用しない",
                        "直接接続",
                        "{app} のページを開く",
                        "プロバイダーを追加…",
                        "残りわずか",
                        "対応が必要",
                        "{app} を切り替えられませんでした：{reason}",
                        "ほかに {count} 件の問題があります。QuvixHub を開いて確認してください",
                        "QuvixHub · 対応が必要：{problem}",
                        "{app} を {name} に切り替えました。反映するには {app} を再起動してください",
                        "プロジェクト「{name}」を {app} に適用しました",
                        "5時間",
                        "週間",
                        "Fable",
                        "月間",
                        "30日間",
                        "クレジット",
                        "Pro",
                        "Flash",
                        "Flash Lite",
                        "Credits",
                        "{label} 残り {value}%",
                        "{label} 使用済み {value}%",
                        "{label} 使い切り",
                        "残高 {value}",
                        "プラン期限切れ",
                        "使用 {value}",
                        "残量を取得できません",
                        "残量を取得できません：ログインの期限切れ",
                        "残量を取得できません：トークンの更新待ち",
                        "{label}の枠は {when} にリセット",
                        "{label}の枠は {when} にリセット",
                        "%-m月%-d日"};

// Korean, Russian and Turkish name the application Tandro in these four texts.
constexpr TrayTexts kKo{"Tandro 열기",
                        "공식 웹사이트 열기",
                        "경량 모드",
                        "Tandro 종료",
                        "프로젝트",
                        "프로젝트 없음",
                        "직접 연결",
                        "{app} 페이지 열기",
                        "공급자 추가…",
                        "거의 소진됨",
                        "확인 필요",
                        "{app} 전환 실패: {reason}",
                        "문제 {count}개 더 있음 — Tandro에서 확인하세요",
                        "Tandro · 확인 필요: {problem}",
                        "{app}의 공급자가 {name}(으)로 전환되었습니다. 적용하려면 {app}을(를) 다시 시작하세요",
                        "{app}에 {name} 프로젝트를 적용했습니다",
                        "5시간",
                        "주간",
                        "Fable",
                        "월간",
                        "30일",
                        "크레딧",
                        "Pro",
                        "Flash",
                        "Flash Lite",
                        "프리미엄 요청",
                        "{label} {value}% 남음",
                        "{label} {value}% 사용",
                        "{label} 소진됨",
                        "잔액 {value}",
                        "요금제 만료됨",
                        "{value} 사용",
                        "할당량 조회 실패",
                        "할당량 조회 실패: 로그인 만료",
                        "할당량 조회 실패: 토큰 갱신 대기 중",
                        "{when}에 {label} 할당량 초기화",
                        "{when}에 {label} 할당량 초기화",
                        "%-m월 %-d일"};

// The date pattern is numeric, day before month with leading zeros, so 5 March reads 05.03 and no
// month name has to be translated.
constexpr TrayTexts kRu{"Открыть Tandro",
                        "Открыть официальный сайт",
                        "Облегчённый режим",
                        "Выйти из Tandro",
                        "Проекты",
                        "Без проекта",
                        "Напрямую",
                        "Открыть страницу {app}",
                        "Добавить провайдера…",
                        "почти исчерпано",
                        "требует внимания",
                        "{app} не переключился: {reason}",
                        "Ещё проблем: {count} — откройте Tandro, чтобы посмотреть",
                        "Tandro · Требует внимания: {problem}",
                        "{app} переключён на {name}. Перезапустите {app}, чтобы применить",
                        "Проект «{name}» применён к {app}",
                        "5 часов",
                        "Неделя",
                        "Fable",
                        "Месяц",
                        "30 дней",
                        "Кредиты",
                        "Pro",
                        "Flash",
                        "Flash Lite",
                        "Credits",
                        "{label}: осталось {value}%",
                        "{label}: использовано {value}%",
                        "{label}: исчерпано",
                        "Баланс {value}",
                        "Срок плана истёк",
                        "Использовано {value}",
                        "Квота недоступна",
                        "Квота недоступна: срок входа истёк",
                        "Квота недоступна: ожидается обновление токена",
                        "Квота {label} сбросится {when}",
                        "Квота {label} сбросится в {when}",
                        "%d.%m"};

// Turkish puts the percent sign before the number, so "{label} %{value} kaldı" with 40 reads "%40
// kaldı" after the label. That sign is plain text; in these tables only the last entry is a date
// pattern.
constexpr TrayTexts kTr{"Tandro'i aç",
                        "Resmî web sitesini aç",
                        "Hafif mod",
                        "Tandro'ten çık",
                        "Projeler",
                        "Proje yok",
                        "Doğrudan",
                        "{app} sayfasını aç",
                        "Sağlayıcı ekle…",
                        "bitmek üzere",
                        "ilgilenilmesi gerekiyor",
                        "{app} geçiş yapamadı: {reason}",
                        "{count} sorun daha var — görmek için Tandro'i açın",
                        "Tandro · İlgilenilmesi gerekiyor: {problem}",
                        "{app}, {name} sağlayıcısına geçti. Uygulamak için {app} uygulamasını yeniden başlatın",
                        "{name} projesi {app} uygulamasına uygulandı",
                        "5 saatlik",
                        "Haftalık",
                        "Fable",
                        "Aylık",
                        "30 günlük",
                        "Krediler",
                        "Pro",
                        "Flash",
                        "Flash Lite",
                        "Credits",
                        "{label} %{value} kaldı",
                        "{label} %{value} kullanıldı",
                        "{label} tükendi",
                        "Bakiye {value}",
                        "Planın süresi doldu",
                        "Kullanılan: {value}",
                        "Kota bilgisi alınamıyor",
                        "Kota bilgisi alınamıyor: oturumun süresi doldu",
                        "Kota bilgisi alınamıyor: token yenilenmesi bekleniyor",
                        "{label} kotası {when} tarihinde sıfırlanır",
                        "{label} kotası {when} saatinde sıfırlanır",
                        "%d.%m"};

bool texts_starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps the length, so a text shorter than the prefix simply compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// Unicode scalar values of valid UTF-8 text: every byte that does not continue a sequence.
std::size_t tray_char_count(std::string_view text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, which the mask 0xC0 isolates. "5小时" is 7
    // bytes but counts as 3. The cast keeps the test independent of whether char is signed.
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The bytes of the first `chars` characters.
std::size_t tray_prefix_bytes(std::string_view text, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The cut falls on the first byte of the character after the wanted ones, so a sequence is
        // never split: for "5小时" and 2 characters the result is 4, one byte plus three.
        if (seen == chars) return i;
        ++seen;
    }
    // The text has no more than `chars` characters, so all of it belongs to the prefix.
    return text.size();
}

} // namespace

// Codes are matched whole and case-sensitively, and anything not listed, "zh" included, gets the
// Simplified Chinese table. A full locale tag such as "ja-JP" must first go through
// detect_system_tray_language.
TrayTexts tray_texts_of(std::string_view language, bool show_used) {
    TrayTexts texts = kZh;
    if (language == "zh-TW")
        texts = kZhTw;
    else if (language == "en")
        texts = kEn;
    else if (language == "ja")
        texts = kJa;
    else if (language == "ko")
        texts = kKo;
    else if (language == "ru")
        texts = kRu;
    else if (language == "tr")
        texts = kTr;
    // The constant tables hold only strings; the display preference is set on this copy, so the
    // shared tables stay unchanged.
    texts.showUsed = show_used;
    return texts;
}

// Reduces a locale tag to one of the codes tray_texts_of knows. A missing or empty locale gives
// Chinese, while a locale that is present but unsupported gives English, so "fr-FR" becomes "en".
std::string detect_system_tray_language(std::optional<std::string_view> locale) {
    if (!locale) return "zh";
    // The lists below are in lower case, so "zh-TW" and "ZH-tw" have to be folded to match them.
    const std::string tag = core::text::to_lower(*locale);
    const std::size_t chars = tray_char_count(tag);
    if (chars == 0) return "zh";
    if (chars == 1) return "en";
    // A bare language code has no dash, so the prefix tests further down would miss it; "ja" is
    // settled here, and "en" or "fr" ends as "en".
    if (tag.size() == 2 && chars == 2) {
        for (std::string_view known : {"zh", "ja", "ko", "tr", "ru"})
            if (tag == known) return tag;
        return "en";
    }
    // The Traditional Chinese regions must be tested before plain "zh-", which would also match
    // them. The added dash accepts longer tags on whole subtags only: "zh-hant-tw" gives "zh-TW",
    // while "zh-hans-cn" falls through to "zh".
    for (std::string_view region : {"zh-tw", "zh-hk", "zh-mo", "zh-hant"})
        if (tag == region || texts_starts_with(tag, std::string(region) + "-")) return "zh-TW";
    // The dash keeps longer language codes apart: "ko-kr" gives "ko", but "kok-in" does not match
    // and ends as "en".
    for (std::string_view lang : {"zh", "ja", "ko", "tr", "ru"})
        if (texts_starts_with(tag, std::string(lang) + "-")) return std::string(lang);
    return "en";
}

// Returns a tag with dashes, or nothing when no source names a language. The platform's list comes
// first and the environment variables are only a fallback.
std::optional<std::string> system_locale_name() {
    auto preferred = platform::preferred_ui_languages();
    // Only the first preferred language counts; an empty first entry falls back to the environment
    // even if more entries follow.
    if (!preferred.empty() && !preferred.front().empty()) return preferred.front();
    // This is the POSIX order of precedence for message language, and the first variable that is
    // set and not empty decides alone.
    for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = platform::env_var_lossy(name);
        if (!value || value->empty()) continue;
        std::string tag = *value;
        // "zh_TW.UTF-8@variant": the encoding and modifier are no part of the language.
        if (auto cut = tag.find_first_of(".@"); cut != std::string::npos) tag.resize(cut);
        // This check has to follow the cut, so that "C.UTF-8" is recognised too. These names stand
        // for no language, and the search ends here without trying the remaining variables.
        if (tag == "C" || tag == "POSIX") return std::nullopt;
        // POSIX names use "_" where BCP 47 has "-".
        for (char& c : tag)
            if (c == '_') c = '-';
        // As an example, "zh_TW.UTF-8" has become "zh-TW" by now, which
        // detect_system_tray_language can match.
        return tag;
    }
    return std::nullopt;
}

// Finds the language code for the tray on each call, with no caching, so a changed setting takes
// effect the next time texts are requested.
std::string tray_language() {
    auto setting = settings::with_settings([](const settings::AppSettings& s) { return s.language; });
    // The saved value is returned as it stands, without going through the detection, so it has to
    // be one of the codes tray_texts_of compares with. An empty value counts as unset.
    if (setting && !setting->empty()) return *setting;
    auto locale = system_locale_name();
    // The view points into `locale`, which outlives the call, and the result is a string of its
    // own. Without a locale the detection answers "zh".
    return detect_system_tray_language(locale ? std::optional<std::string_view>(*locale) : std::nullopt);
}

TrayTexts tray_texts_for_language() {
    // An unset preference, or any value other than "used", means the remaining quota is shown.
    const bool used = settings::with_settings(
        [](const settings::AppSettings& s) { return s.quota_display && *s.quota_display == "used"; });
    return tray_texts_of(tray_language(), used);
}

// Replaces every occurrence of each key, one pair at a time and in the order given. A placeholder
// without a pair stays in the text, and a pair whose key does not occur changes nothing.
std::string fill_tray_template(std::string_view templ, const TrayFill& pairs) {
    std::string out(templ);
    for (const auto& [key, value] : pairs) {
        // The braces are part of the search text, so the key "label" does not match inside
        // "{labelSp}".
        const std::string needle = "{" + std::string(key) + "}";
        std::string next;
        std::size_t from = 0;
        for (auto at = out.find(needle); at != std::string::npos; at = out.find(needle, from)) {
            next.append(out, from, at - from);
            next.append(value);
            // Continuing after the placeholder, and building the result in a separate string,
            // means an inserted value is not searched again for the same key, so a value
            // containing its own placeholder can't loop. Later pairs do search it, which makes
            // their order matter.
            from = at + needle.size();
        }
        // Adds what follows the last match, or the whole text when there was none.
        next.append(out, from);
        out = std::move(next);
    }
    return out;
}

// Fills both forms of the label and then the other pairs. With "{labelSp}剩余 {value}%" and 40, the
// label "Pro" gives "Pro 剩余 40%", "每周" gives "每周剩余 40%" and an empty label gives "剩余 40%".
std::string fill_tray_label_template(std::string_view templ, std::string_view label, const TrayFill& pairs) {
    std::string spaced(label);
    if (!label.empty()) {
        const unsigned char last = static_cast<unsigned char>(label.back());
        // Only a label ending in an ASCII letter or digit gets the space. The range test comes
        // first because a byte of a multi-byte character could be classified differently by
        // locale, and the unsigned cast matters because isalnum is undefined for negative values
        // other than EOF.
        if (last < 0x80 && std::isalnum(last)) spaced += ' ';
    }
    std::string out = fill_tray_template(templ, {{"labelSp", spaced}, {"label", label}});
    // The label goes in first, so the pairs passed in are also applied to the text that the label
    // brought along.
    return fill_tray_template(out, pairs);
}

// The ellipsis counts towards the limit: "abcdef" with a limit of 5 becomes "abcd…", and a text of
// exactly 5 characters is returned whole.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max) {
    if (tray_char_count(text) <= max) return std::string(text);
    // This keeps `max - 1` below from wrapping around. The result is then one character longer
    // than the limit; an empty text has already been returned unchanged.
    if (max == 0) return "…";
    // tray_prefix_bytes turns the character count into a byte offset, since substr works on bytes
    // and could otherwise cut a character in half.
    return std::string(text.substr(0, tray_prefix_bytes(text, max - 1))) + "…";
}

// The enum value is the index, so a new app needs its name at the same position as in `AppType`.
// The returned view refers to string literals and stays valid for the whole run.
std::string_view app_display_name(AppType app) {
    // In the order of `AppType`.
    static constexpr std::string_view kNames[kAppTypeCount] = {
        "Claude Code", "Claude Desktop",   "Codex",       "Gemini CLI", "Grok Build",
        "OpenCode",    "OpenClaw",         "Hermes",      "Pi",         "MiniMax Code",
        "Kimi Code",   "DeepSeek Harness", "Antigravity", "Oh My Pi",   "Copilot CLI"};
    const auto index = static_cast<std::size_t>(app);
    // A value outside the enum's range yields an empty name instead of reading past the array.
    return index < kAppTypeCount ? kNames[index] : std::string_view{};
}

} // namespace quvix::services::tray
