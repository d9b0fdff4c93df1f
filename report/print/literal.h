// SPDX-License-Identifier: Apache-2.0
#pragma once

// A report line's printf literal, checked against its arguments when the program is compiled.
// The report's lines use few conversions: %d, %u, %x, %X and %s, with the flags '-' and '0', a
// width and the length ll. Any other conversion, a type that does not fit one, or a wrong number
// of arguments stops the build, so no literal can print in one printer and fail in another.

#include <cstdint>
#include <type_traits>

#include "place.h"

namespace vantrel {

inline constexpr unsigned kMaxConversions = 8;

// One conversion of a literal, as printf reads it.
// Kept small: every value line carries its literal's shape.
struct Conversion {
  char type = 0;              // 'd', 'u', 'x', 'X' or 's'
  bool wide : 1 = false;      // ll: a 64-bit argument
  bool leftAligned : 1 = false;  // '-'
  bool zeroPadded : 1 = false;   // '0'
  bool hexPrefix : 1 = false;    // the literal writes "0x" right before it
  std::uint16_t width = 0;
};

// Everything a printer needs to know of a literal besides its text.
struct LiteralShape {
  Conversion conversions[kMaxConversions] = {};
  std::uint16_t count = 0;
  std::uint16_t fixedCharacters = 0;  // the characters outside the conversions
};

// Reads a literal as printf does. *known turns false on a conversion the report does not use.
constexpr LiteralShape ParseLiteral(const char* text, bool* known) {
  LiteralShape shape;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') {
      ++shape.fixedCharacters;
      continue;
    }
    const bool hexPrefix = p - text >= 2 && p[-2] == '0' && p[-1] == 'x';
    ++p;
    if (*p == '%') {
      ++shape.fixedCharacters;
      continue;
    }
    Conversion conversion;
    conversion.hexPrefix = hexPrefix;
    for (;; ++p) {
      if (*p == '-') {
        conversion.leftAligned = true;
      } else if (*p == '0') {
        conversion.zeroPadded = true;
      } else {
        break;
      }
    }
    while (*p >= '0' && *p <= '9')
      conversion.width = static_cast<std::uint16_t>(conversion.width * 10 + (*p++ - '0'));
    if (p[0] == 'l' && p[1] == 'l') {
      conversion.wide = true;
      p += 2;
    }
    switch (*p) {
      case 'd': case 'u': case 'x': case 'X': conversion.type = *p; break;
      case 's':
        conversion.type = 's';
        if (conversion.wide) *known = false;  // a string conversion takes no length
        break;
      default: *known = false; return shape;
    }
    if (shape.count == kMaxConversions) {
      *known = false;  // more conversions in one line than any report line has
      return shape;
    }
    shape.conversions[shape.count++] = conversion;
  }
  return shape;
}

// The same, failing to compile where it is evaluated at compile time on a conversion the report
// does not use.
constexpr LiteralShape ParseLiteral(const char* text) {
  bool known = true;
  const LiteralShape shape = ParseLiteral(text, &known);
  if (!known) throw "a conversion the report does not use";
  return shape;
}

namespace literal_detail {

template <typename T>
struct Unplaced {
  using type = T;
};
template <typename T>
struct Unplaced<Field<T>> {
  using type = T;
};
template <typename T>
using UnplacedT = typename Unplaced<std::decay_t<T>>::type;

// Whether an argument of type T is what the conversion reads after the default promotions.
template <typename T>
constexpr bool Fits(const Conversion& conversion) {
  using U = std::remove_cv_t<T>;
  if (conversion.type == 's') return std::is_same_v<U, const char*> || std::is_same_v<U, char*>;
  if constexpr (!std::is_integral_v<U> || std::is_same_v<U, bool>) {
    return false;
  } else {
    return conversion.wide ? sizeof(U) == 8 : sizeof(U) <= 4;
  }
}

template <typename... Args>
constexpr bool Accepts(const LiteralShape& shape) {
  if (shape.count != sizeof...(Args)) return false;
  unsigned index = 0;
  return (Fits<UnplacedT<Args>>(shape.conversions[index++]) && ...);
}

}  // namespace literal_detail

// Whether the literal takes exactly these arguments, for literals kept in tables:
// static_assert(LiteralAccepts<unsigned>("Size : 0x%X")).
template <typename... Args>
constexpr bool LiteralAccepts(const char* text) {
  bool known = true;
  const LiteralShape shape = ParseLiteral(text, &known);
  return known && literal_detail::Accepts<Args...>(shape);
}

// The checker itself: what it takes and what it refuses.
static_assert(LiteralAccepts<std::uint32_t>("Size : 0x%X") && LiteralAccepts<std::uint16_t>("%-8X"));
static_assert(LiteralAccepts<int, const char*, unsigned long long>("%8d %s <IAT 0x%llX>"));
static_assert(LiteralAccepts<Field<std::uint32_t>, Field<const char*>>("%u%%: %s"));
static_assert(!LiteralAccepts<std::uint64_t>("0x%X"), "a 64-bit value needs ll");
static_assert(!LiteralAccepts<std::uint32_t>("0x%llX"), "ll needs a 64-bit value");
static_assert(!LiteralAccepts<std::uint32_t, std::uint32_t>("%X"), "one argument per conversion");
static_assert(!LiteralAccepts<std::uint32_t>("%X %X"), "one argument per conversion");
static_assert(!LiteralAccepts<int>("%s") && !LiteralAccepts<const char*>("%d"), "strings and numbers do not mix");
static_assert(!LiteralAccepts<bool>("%d"), "a flag is no number");
static_assert(!LiteralAccepts<char>("%c") && !LiteralAccepts<double>("%.3f") && !LiteralAccepts<std::size_t>("%zu") &&
                  !LiteralAccepts<unsigned short>("%hu"),
              "conversions the report does not use");

// A literal checked at compile time against the argument types Args. Built implicitly from a
// string literal at the call: out.Values({"size"}, "Size : 0x%X", size).
template <typename... Args>
class Literal {
 public:
  template <typename Text>
    requires std::is_convertible_v<const Text&, const char*>
  consteval Literal(const Text& text) : text_(text) {
    if (!literal_detail::Accepts<Args...>(ParseLiteral(text)))
      throw "the arguments do not fit the literal's conversions";
  }

  // A literal from a table that a static_assert with LiteralAccepts has checked.
  static Literal FromTable(const char* text) { return Literal(text, 0); }

  const char* text() const { return text_; }

 private:
  Literal(const char* text, int) : text_(text) {}
  // Only the text is kept: the text report formats millions of lines and needs nothing else.
  const char* text_;
};

// The shape of a checked literal, parsed on its first use on this thread and kept by its address.
const LiteralShape& ShapeOf(const char* literal);

}  // namespace vantrel
