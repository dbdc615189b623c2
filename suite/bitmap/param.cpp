/*
 * Checks, reads and prints a parameter's value, which is held as a double even for an integer or a
 * choice, where it is the index into Choices. Parse passes numbers on to Accepts, so typed text
 * meets the same limits as a value checked directly.
 */
#include "suite/bitmap/param.h"

#include <charconv>
#include <cstdio>

std::string VXFormatNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

bool TVXParam::Accepts(double v) const {
  // The finite test is needed because NaN compares false with both limits and would pass them.
  if (!std::isfinite(v) || v < Min || v > Max || (MinExclusive && v <= Min)) return false;
  if (IsEnumeration()) return v == std::trunc(v) && Offers(std::size_t(v));
  return !Integer || v == std::trunc(v);
}

std::string TVXParam::Range() const {
  if (IsEnumeration()) {
    std::string r = "one of";
    // n counts the names written, so if the first of a, b, c is not offered the text is still "one
    // of b, c".
    for (std::size_t i = 0, n = 0; i < Choices.size(); ++i)
      if (Offers(i)) r += (n++ ? ", " : " ") + std::string(Choices[i]);
    return r;
  }
  constexpr double kIntMin = std::numeric_limits<int>::min(), kIntMax = std::numeric_limits<int>::max();
  if (Integer && Min == kIntMin && Max == kIntMax) return "an integer";
  std::string r = Integer ? "an integer " : "a number ";
  r += MinExclusive ? "above " + VXFormatNumber(Min) + " up to " + VXFormatNumber(Max)
                    : "from " + VXFormatNumber(Min) + " to " + VXFormatNumber(Max);
  return r;
}

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// value is left untouched whenever the result is false.
bool TVXParam::Parse(std::string_view text, double& value) const {
  if (IsEnumeration()) {
    for (std::size_t i = 0; i < Choices.size(); ++i)
      if (SameNoCase(text, Choices[i])) {
        if (!Offers(i)) return false;
        value = double(i);
        return true;
      }
    return false;
  }
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;  // from_chars refuses a plus sign
  if (first == last) return false;
  double v = 0;
  if (Integer) {
    long long i = 0;
    auto [p, ec] = std::from_chars(first, last, i);
    if (ec != std::errc() || p != last) return false;
    v = double(i);
  } else {
    auto [p, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
    // The fixed format stops at an exponent, so "1e3" leaves p at the e and is refused; "inf" does
    // parse, and the finite test turns it away.
    if (ec != std::errc() || p != last || !std::isfinite(v)) return false;
  }
  if (!Accepts(v)) return false;
  value = v;
  return true;
}

std::string TVXParam::Format(double value) const {
  // An index outside the list is printed as a number instead of reading beyond Choices.
  if (IsEnumeration() && value >= 0 && value < double(Choices.size())) return std::string(Choices[std::size_t(value)]);
  return VXFormatNumber(value);
}
