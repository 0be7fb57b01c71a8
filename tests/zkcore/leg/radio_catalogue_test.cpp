// The cellular catalogue, checked against the rules it is built by rather
// than against a second copy of itself: every label from its code, the order
// of each list, the band numbers each group covers, and the legacy codes as
// the roman numerals of the first E-UTRA bands.

#include "zkcore_leg/leg/radio_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

using zkcore::leg::ACCESS_MODE_CHOICES;
using zkcore::leg::LEGACY_RADIO_BAND_CHOICES;
using zkcore::leg::RADIO_BAND_CHOICES;

// Builds the label a code should have, so "cdma-bc0-cellular-800" gives "CDMA BC0 CELLULAR 800".
std::string label_of(std::string_view code) {
  std::string label;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char c : code) label += c == '-' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return label;
}

// Keeps the order and any duplicates of the list, since the tests compare both.
std::vector<std::string> codes_of(std::span<const zkcore::platform::Choice> choices) {
  std::vector<std::string> codes;
  for (const zkcore::platform::Choice& choice : choices) codes.emplace_back(choice.value);
  return codes;
}

// The band numbers of the codes that start with `prefix` and a decimal number.
std::vector<int> numbered_bands(std::span<const zkcore::platform::Choice> choices, std::string_view prefix) {
  std::vector<int> numbers;
  for (const zkcore::platform::Choice& choice : choices) {
    // Empty both when the prefix does not match and when nothing follows it. With the prefix
    // "eutran-", the code "eutran-17" leaves "17".
    std::string_view rest = choice.value.substr(0, prefix.size()) == prefix ? choice.value.substr(prefix.size()) : "";
    // all_of is true for an empty range, so the emptiness check has to come first or stoi would
    // throw on an empty text. Roman codes such as "eutran-iii" are dropped here.
    if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return std::isdigit(c); })) {
      numbers.push_back(std::stoi(std::string(rest)));
    }
  }
  return numbers;
}

// Both ends of a range belong to it, so {85, 85} gives the single number 85 and {17, 26} gives ten
// numbers.
std::vector<int> span_of_numbers(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<int> numbers;
  for (auto [low, high] : ranges) {
    for (int n = low; n <= high; ++n) numbers.push_back(n);
  }
  return numbers;
}

// Takes the largest value that still fits, again and again: 44 gives "xl", then "iv", so "xliv".
// This depends on the table running from high to low. There is no entry for 50, so the result is a
// proper numeral only from 1 to 49; the tests go up to 44.
std::string lower_roman(int number) {
  static const std::vector<std::pair<int, std::string>> digits = {{40, "xl"}, {10, "x"}, {9, "ix"},
                                                                  {5, "v"},   {4, "iv"}, {1, "i"}};
  std::string out;
  for (const auto& [value, letters] : digits) {
    for (; number >= value; number -= value) out += letters;
  }
  return out;
}

// Ascending text order, except that codes of one numbered group compare by
// their band number.
auto order_key(std::string_view code) {
  // Compared as text, "eutran-10" would come before "eutran-2"; as ("eutran-", 10) and ("eutran-",
  // 2) they fall in band order. The rest of the code must be a number, because stoi throws on a
  // roman form, so this suits the current list and not the legacy one.
  for (std::string_view prefix : {"eutran-", "ngran-"}) {
    if (code.substr(0, prefix.size()) == prefix) {
      return std::make_tuple(std::string(prefix), std::stoi(std::string(code.substr(prefix.size()))));
    }
  }
  return std::make_tuple(std::string(code), 0);
}

TEST(RadioCatalogueTest, EveryLabelIsItsCodeUpperCasedWithHyphensAsSpaces) {
  for (std::span<const zkcore::platform::Choice> list :
       {std::span<const zkcore::platform::Choice>(ACCESS_MODE_CHOICES),
        std::span<const zkcore::platform::Choice>(RADIO_BAND_CHOICES),
        std::span<const zkcore::platform::Choice>(LEGACY_RADIO_BAND_CHOICES)}) {
    for (const zkcore::platform::Choice& choice : list) EXPECT_EQ(choice.label, label_of(choice.value)) << choice.value;
  }
}

TEST(RadioCatalogueTest, NoCodeOccursTwiceInOneListOrAcrossLists) {
  // One set serves all three lists, so a code that a later list repeats from an earlier one fails
  // just like a repeat within a list.
  std::set<std::string> seen;
  for (const auto& codes :
       {codes_of(ACCESS_MODE_CHOICES), codes_of(RADIO_BAND_CHOICES), codes_of(LEGACY_RADIO_BAND_CHOICES)}) {
    for (const std::string& code : codes) EXPECT_TRUE(seen.insert(code).second) << code;
  }
}

TEST(RadioCatalogueTest, AccessModesAreTheFourGenerationsInOrder) {
  EXPECT_EQ(codes_of(ACCESS_MODE_CHOICES), (std::vector<std::string>{"2g", "3g", "4g", "5g"}));
}

TEST(RadioCatalogueTest, CurrentBandsComeInTextOrderWithNumberedGroupsByNumber) {
  std::vector<std::string> codes = codes_of(RADIO_BAND_CHOICES);
  for (std::size_t i = 1; i < codes.size(); ++i) {
    // Strictly less, so two neighbours with equal keys fail as well.
    EXPECT_LT(order_key(codes[i - 1]), order_key(codes[i])) << codes[i - 1] << " before " << codes[i];
  }
  struct Position {
    std::size_t position;  // counted from 1
    std::string code;
  };
  // These positions mark where groups begin and end, so a code missing inside a group shifts the
  // later ones. The 64 numbered codes from "eutran-1" at 23 put "eutran-85" at 86 and "g850" at
  // 87.
  for (const Position& p : std::vector<Position>{{1, "cdma-bc0-cellular-800"},
                                                 {20, "cdma-bc9-900"},
                                                 {21, "dcs"},
                                                 {22, "egsm"},
                                                 {23, "eutran-1"},
                                                 {86, "eutran-85"},
                                                 {87, "g850"},
                                                 {88, "ngran-1"},
                                                 {139, "ngran-261"},
                                                 {140, "pcs"},
                                                 {141, "u17iv"},
                                                 {149, "u900"}}) {
    EXPECT_EQ(codes.at(p.position - 1), p.code) << "position " << p.position;
  }
}

TEST(RadioCatalogueTest, NumberedGroupsCoverExactlyTheirBands) {
  // The gaps matter as much as the ranges: 15, 16, 27 to 32 and 72 to 84 must be absent.
  EXPECT_EQ(numbered_bands(RADIO_BAND_CHOICES, "eutran-"), span_of_numbers({{1, 14}, {17, 26}, {33, 71}, {85, 85}}));
  EXPECT_EQ(numbered_bands(RADIO_BAND_CHOICES, "ngran-"),
            (std::vector<int>{1,  2,  3,  5,  7,  8,  12, 13, 14, 18, 20, 25, 26,  28,  29,  30, 34, 38,
                              39, 40, 41, 48, 50, 51, 53, 65, 66, 70, 71, 74, 75,  76,  77,  78, 79, 80,
                              81, 82, 83, 84, 86, 89, 90, 91, 92, 93, 94, 95, 257, 258, 260, 261}));
}

TEST(RadioCatalogueTest, LegacyBandsAreTheRomanFormsOfTheFirstThirtySixInTextOrder) {
  std::vector<std::string> expected;
  // The ranges hold 14, 10 and 12 bands, which makes the 36 legacy codes.
  for (int band : span_of_numbers({{1, 14}, {17, 26}, {33, 44}})) expected.push_back("eutran-" + lower_roman(band));
  // The codes were built in band order, while the catalogue lists them as text: "eutran-ix" (9)
  // comes before "eutran-v" (5).
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(codes_of(LEGACY_RADIO_BAND_CHOICES), expected);
  EXPECT_EQ(LEGACY_RADIO_BAND_CHOICES[4].value, "eutran-ix");  // right after "eutran-iv"
}

TEST(RadioCatalogueTest, MembershipIsExact) {
  // Each code is put to both membership functions, so a valid mode must also be refused as a band
  // and the other way round.
  struct Case {
    std::string code;
    bool access_mode;
    bool radio_band;
  };
  // Most pairs sit on either side of a gap, such as 14 and 15, or "xliv" and "xlv". The others
  // show that case, surrounding spaces and a bare prefix such as "eutran" or "cdma-bc0" are not
  // forgiven. Legacy roman codes count as radio bands.
  for (const Case& c : std::vector<Case>{
           {"2g", true, false},          {"2G", false, false},         {"5g", true, false},
           {"6g", false, false},         {" 2g", false, false},        {"", false, false},
           {"eutran-14", false, true},   {"eutran-15", false, false},  {"eutran-16", false, false},
           {"eutran-17", false, true},   {"eutran-27", false, false},  {"eutran-32", false, false},
           {"eutran-33", false, true},   {"eutran-xiv", false, true},  {"eutran-xv", false, false},
           {"eutran-xvii", false, true}, {"eutran-xliv", false, true}, {"eutran-xlv", false, false},
           {"ngran-4", false, false},    {"ngran-257", false, true},   {"ngran-259", false, false},
           {"ngran-261", false, true},   {"EUTRAN-3", false, false},   {"eutran-3 ", false, false},
           {"eutran", false, false},     {"u900", false, true},        {"cdma-bc0", false, false},
       }) {
    EXPECT_EQ(zkcore::leg::is_access_mode(c.code), c.access_mode) << '"' << c.code << '"';
    EXPECT_EQ(zkcore::leg::is_radio_band(c.code), c.radio_band) << '"' << c.code << '"';
  }
}

}  // namespace
