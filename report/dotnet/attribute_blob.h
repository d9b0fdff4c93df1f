// SPDX-License-Identifier: Apache-2.0
#pragma once

// The values of a custom attribute, decoded from its blob when they are simple: the
// constructor's arguments and the named ones, each a boolean, a character, an integer or a
// string (AssemblyTitle, TargetFramework, Guid, InternalsVisibleTo...).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_view.h"

namespace vantrel::dotnet {

// One decoded argument of an attribute.
struct Argument {
  enum Kind { Bool, Signed, Unsigned, Text, Null } kind;
  std::int64_t number = 0;
  std::string text;
  std::string name;  // a named argument's field or property
};

// The blob's arguments, when its constructor's parameters and its named arguments are all
// booleans, characters, integers or strings; nullopt otherwise. constructor: the constructor's
// signature blob.
std::optional<std::vector<Argument>> DecodeAttribute(const ByteView& view, const Place& blob, const Place& constructor);

// "Name=" for a named argument, then the value as C# writes it: true, 42, "text", null.
std::string ArgumentText(const Argument& argument);

}  // namespace vantrel::dotnet
