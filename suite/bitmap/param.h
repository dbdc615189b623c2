#pragma once
// A declared parameter: its name, kind, range and default, written once and read by every
// caller (the command line, the dialogs, the tests). Filters declare their parameters with it,
// resampling its size and filter, the codecs their save options.
//
// A parameter's value is a double: a number, an integer, or for an enumeration the index of
// one of its named choices.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>

// Default of a parameter that must be given.
inline constexpr double kVXParamRequired = std::numeric_limits<double>::quiet_NaN();

struct TVXParam {
  std::string_view Name{};
  bool Integer = true;
  double Min = 0, Max = 0;
  bool MinExclusive = false;  // the value must lie strictly above Min
  double Default = kVXParamRequired;
  // An enumeration: the names of its values 0, 1, ... (Min and Max are then 0 and size - 1).
  std::span<const std::string_view> Choices{};
  // Of an enumeration's values, those a caller may choose: bit i for value i. The others keep
  // their names (a value read from a file is still named) but are neither offered nor taken.
  std::uint64_t Offered = ~std::uint64_t(0);

  bool Required() const { return std::isnan(Default); }
  bool IsEnumeration() const { return !Choices.empty(); }
  // Whether enumeration value i may be chosen.
  bool Offers(std::size_t i) const { return i < Choices.size() && i < 64 && (Offered >> i & 1) != 0; }
  // Whether v lies in the range (and is whole for an integer, an offered value for an enumeration).
  bool Accepts(double v) const;
  // "an integer from 0 to 89", "a number above 0 up to 100", "an integer", "one of none, rle"
  // (the offered values).
  std::string Range() const;
  // The value of a text: a choice's name (any case) for an enumeration, else a number in the
  // C locale (whole for an integer); false when the text is neither or out of range.
  bool Parse(std::string_view text, double& value) const;
  // The value as the command line writes it: the choice's name, or the number.
  std::string Format(double value) const;
};

// Builds an enumeration parameter over the names (Min 0, Max size - 1), of which those in
// offered may be chosen (all by default).
constexpr TVXParam VXEnumParam(std::string_view name, std::span<const std::string_view> choices, double def,
                               std::uint64_t offered = ~std::uint64_t(0)) {
  return TVXParam{name, true, 0, double(choices.size()) - 1, false, def, choices, offered};
}

// The offered-values mask of an enumeration that offers all of its values but those listed.
constexpr std::uint64_t VXAllChoicesBut(std::initializer_list<int> withheld) {
  std::uint64_t m = ~std::uint64_t(0);
  for (int i : withheld) m &= ~(std::uint64_t(1) << i);
  return m;
}

// A number as the usage texts write it ("%g").
std::string VXFormatNumber(double v);
