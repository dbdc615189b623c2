/*
 * Each member takes the bit at its ordinal in one 64-bit word, so union, difference and
 * intersection are single bitwise operations and a set copies as cheaply as an integer.
 */
#pragma once
// A small set over an enumeration with at most 64 members (a Pascal-style set).
#include <cstdint>
#include <initializer_list>

template <typename E>
class TSet {
public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> items) {
    for (E e : items) bits_ |= bit(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TSet& Include(E e) { bits_ |= bit(e); return *this; }
  constexpr TSet& Exclude(E e) { bits_ &= ~bit(e); return *this; }
  constexpr TSet operator+(TSet o) const { TSet r; r.bits_ = bits_ | o.bits_; return r; }
  constexpr TSet operator-(TSet o) const { TSet r; r.bits_ = bits_ & ~o.bits_; return r; }
  constexpr TSet operator*(TSet o) const { TSet r; r.bits_ = bits_ & o.bits_; return r; }
  friend constexpr bool operator==(TSet, TSet) = default;
  constexpr std::uint64_t Bits() const { return bits_; }

private:
  // The one is widened before the shift, which is defined only for ordinals 0 to 63; ordinal 3
  // gives 8, and 40 would overflow a 32-bit int.
  static constexpr std::uint64_t bit(E e) { return std::uint64_t(1) << static_cast<unsigned>(e); }
  std::uint64_t bits_ = 0;
};
