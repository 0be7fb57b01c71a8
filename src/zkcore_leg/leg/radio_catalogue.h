#pragma once
// The cellular catalogue: the access modes (radio generations) and radio
// bands a mobile broadband leg may restrict its modem to. Each list is a
// fixed, ordered list of (code, label) pairs; the code is what a leg stores,
// the label what people see (the code upper-cased, hyphens as spaces). No
// code occurs twice, in one list or across them. Codes are compared exactly:
// case-sensitive, whole text, no trimming. Constant data, safe to share.

#include <array>
#include <string_view>

#include "zkcore_leg/platform/orm/field.h"

namespace zkcore::leg {

// "2g" to "5g".
extern const std::array<platform::Choice, 4> ACCESS_MODE_CHOICES;
// The current band codes: CDMA band classes, GSM bands, E-UTRA (LTE) bands
// as "eutran-" and the band number, NR bands as "ngran-" and the band
// number, and UMTS bands; in ascending text order, except that the E-UTRA
// and NR bands come in ascending order of their numbers.
extern const std::array<platform::Choice, 149> RADIO_BAND_CHOICES;
// The older form of the E-UTRA band codes, by lower-case roman numeral
// ("eutran-iii" for band 3), for bands 1 to 44; in ascending text order. A
// legacy code and the current code of the same band are different codes.
extern const std::array<platform::Choice, 36> LEGACY_RADIO_BAND_CHOICES;

// Whether `code` is one of the access mode codes.
bool is_access_mode(std::string_view code);
// Whether `code` is a current or a legacy radio band code.
bool is_radio_band(std::string_view code);

}  // namespace zkcore::leg
