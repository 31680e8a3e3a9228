#pragma once
// The tray's own language: the texts of the tray menu, its tooltip, notices and quota lines,
// in the seven tray languages, independent of the page's translations. Also the filling of
// "{key}" placeholders and the shortening of long names that every tray text uses.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/app_type.h"

namespace quvix::services::tray {

struct TrayTexts {
    std::string_view openApp, openWebsite, lightweightMode, quitApp, projects, noProject, direct, openAppPage,
        addProvider, almostOut, needsAttention, problemFailed, moreProblems, trayProblem, switchedNotice, projectNotice,
        label5h, labelWeekly, labelFable, labelMonthly, label30Day, labelCredits, labelPro, labelFlash, labelFlashLite,
        labelPremium, leftLine, usedLine, usedUpLine, balanceLine, planExpired, usedAmountLine, quotaUnavailable,
        quotaSignInExpired, quotaRefreshPending, resetsOnDate, resetsAtTime, dateFormat;
    // Quota lines state used percentages instead of remaining ones (`quotaDisplay` "used").
    bool showUsed = false;
};

// The texts of one tray language: "zh-TW", "en", "ja", "ko", "ru" and "tr" exactly select
// theirs, anything else (other case included) the Simplified Chinese ones.
TrayTexts tray_texts_of(std::string_view language, bool show_used);

// The tray language of a system locale name (a BCP 47 tag, or none).
std::string detect_system_tray_language(std::optional<std::string_view> locale);
// The system's own locale name: the first preferred UI language, else LC_ALL / LC_MESSAGES /
// LANG without encoding suffix; none when nothing is set.
std::optional<std::string> system_locale_name();

// The tray language: the `language` setting when set, else the system's.
std::string tray_language();
// The texts of the current tray language, with `showUsed` from `quotaDisplay`.
TrayTexts tray_texts_for_language();

using TrayFill = std::vector<std::pair<std::string_view, std::string_view>>;
// Replaces every "{key}" by its value, pair by pair in order; unknown braces stay.
std::string fill_tray_template(std::string_view templ, const TrayFill& pairs);
// Fills {labelSp} (the label plus a space after an ASCII letter or digit), {label}, then `pairs`.
std::string fill_tray_label_template(std::string_view templ, std::string_view label, const TrayFill& pairs);
// More than `max` characters: the first max - 1 and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t max);
// Same in every language.
std::string_view app_display_name(AppType app);

// Limits the tray shortens to.
inline constexpr std::size_t kTrayNameLimit = 32;
inline constexpr std::size_t kTrayDetailLimit = 24;
inline constexpr std::size_t kTrayReasonLimit = 60;
inline constexpr std::size_t kTrayTooltipLimit = 100;

} // namespace quvix::services::tray
