#include "platform/idna.h"

#include <limits>
#include <string>

#include <unicode/uidna.h>

namespace quvix::platform {

namespace {

// The checks the URL Standard leaves off: hyphens in the third and fourth place, a leading or
// trailing hyphen, empty labels and the DNS lengths.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* url_idna() {
    // One processor for the process: ICU's UTS #46 object is immutable and safe to share.
    static const UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_FAILURE(status) ? nullptr : made;
    }();
    return idna;
}

} // namespace

std::optional<std::string> idna_domain_to_ascii(std::string_view utf8_domain) {
    const UIDNA* idna = url_idna();
    if (!idna || utf8_domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
        return std::nullopt;
    const auto length = static_cast<int32_t>(utf8_domain.size());
    // Mapping and Punycode keep a name within a few times its length; asked again when not.
    std::string out(utf8_domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t written = uidna_nameToASCII_UTF8(idna, utf8_domain.data(), length, out.data(),
                                                       static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(written) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    return std::nullopt;
}

} // namespace quvix::platform
