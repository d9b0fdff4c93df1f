// SPDX-License-Identifier: Apache-2.0
#include "attribute_blob.h"

namespace vantrel::dotnet {
namespace {

// Reads one attribute blob against its constructor's signature.
class AttributeBlob {
 public:
  AttributeBlob(const ByteView& view, const Place& blob) : view_(view), at_(blob.offset), end_(blob.offset + blob.size) {}

  std::optional<std::vector<Argument>> Decode(const ByteView& view, const Place& constructor) {
    // The constructor's parameter types, each a single element type.
    std::uint64_t sig = constructor.offset;
    const std::uint64_t sigEnd = constructor.offset + constructor.size;
    auto sigByte = [&]() -> std::optional<std::uint8_t> {
      if (sig >= sigEnd) return std::nullopt;
      return view.u8(sig++);
    };
    const std::optional<std::uint8_t> convention = sigByte();
    const std::optional<std::uint8_t> count = sigByte();
    const std::optional<std::uint8_t> returns = sigByte();
    if (!convention || !count || !returns || (*convention & 0x10) || *count >= 0x80 || *returns != 0x01) return std::nullopt;
    std::vector<std::uint8_t> types;
    for (unsigned i = 0; i < *count; ++i) {
      const std::optional<std::uint8_t> type = sigByte();
      if (!type || !Simple(*type)) return std::nullopt;
      types.push_back(*type);
    }
    if (!Has(2) || view_.u16(at_) != 0x0001) return std::nullopt;
    at_ += 2;
    std::vector<Argument> arguments;
    for (const std::uint8_t type : types) {
      std::optional<Argument> argument = Value(type);
      if (!argument) return std::nullopt;
      arguments.push_back(std::move(*argument));
    }
    if (!Has(2)) return std::nullopt;
    const std::uint16_t named = view_.u16(at_);
    at_ += 2;
    for (unsigned i = 0; i < named; ++i) {
      if (!Has(2)) return std::nullopt;
      const std::uint8_t kind = view_.u8(at_);
      const std::uint8_t type = view_.u8(at_ + 1);
      at_ += 2;
      if ((kind != 0x53 && kind != 0x54) || !Simple(type)) return std::nullopt;
      std::optional<Argument> name = SerString();
      std::optional<Argument> argument = name ? Value(type) : std::nullopt;
      if (!argument || name->kind == Argument::Null) return std::nullopt;
      argument->name = std::move(name->text);
      arguments.push_back(std::move(*argument));
    }
    return arguments;
  }

 private:
  static bool Simple(std::uint8_t type) { return type >= 0x02 && type <= 0x0E && type != 0x0C && type != 0x0D; }
  bool Has(std::uint64_t bytes) const { return at_ <= end_ && bytes <= end_ - at_; }

  std::optional<Argument> SerString() {
    if (!Has(1)) return std::nullopt;
    const std::uint8_t first = view_.u8(at_);
    if (first == 0xFF) {
      ++at_;
      return Argument{Argument::Null, 0, {}, {}};
    }
    std::uint64_t length = 0;
    if ((first & 0x80) == 0) {
      length = first;
      at_ += 1;
    } else if ((first & 0xC0) == 0x80 && Has(2)) {
      length = (first & 0x3Fu) << 8 | view_.u8(at_ + 1);
      at_ += 2;
    } else if ((first & 0xE0) == 0xC0 && Has(4)) {
      length = (first & 0x1Fu) << 24 | std::uint32_t{view_.u8(at_ + 1)} << 16 | std::uint32_t{view_.u8(at_ + 2)} << 8 |
               view_.u8(at_ + 3);
      at_ += 4;
    } else {
      return std::nullopt;
    }
    if (!Has(length)) return std::nullopt;
    const std::span<const std::uint8_t> bytes = view_.bytes(at_, length);
    at_ += length;
    return Argument{Argument::Text, 0, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {}};
  }

  std::optional<Argument> Value(std::uint8_t type) {
    if (type == 0x0E) return SerString();
    static constexpr unsigned kWidths[] = {0, 0, 1, 2, 1, 1, 2, 2, 4, 4, 8, 8};
    const unsigned width = kWidths[type];
    if (!Has(width)) return std::nullopt;
    const std::uint64_t raw = view_.uint(at_, width);
    at_ += width;
    if (type == 0x02) return Argument{Argument::Bool, raw != 0 ? 1 : 0, {}, {}};
    const bool isSigned = type == 0x04 || type == 0x06 || type == 0x08 || type == 0x0A;
    if (!isSigned) return Argument{Argument::Unsigned, static_cast<std::int64_t>(raw), {}, {}};
    const unsigned shift = 64 - 8 * width;
    return Argument{Argument::Signed, static_cast<std::int64_t>(raw << shift) >> shift, {}, {}};
  }

  const ByteView& view_;
  std::uint64_t at_;
  std::uint64_t end_;
};

}  // namespace

std::optional<std::vector<Argument>> DecodeAttribute(const ByteView& view, const Place& blob, const Place& constructor) {
  return AttributeBlob(view, blob).Decode(view, constructor);
}

std::string ArgumentText(const Argument& argument) {
  std::string text = argument.name.empty() ? std::string() : argument.name + "=";
  switch (argument.kind) {
    case Argument::Bool: return text + (argument.number != 0 ? "true" : "false");
    case Argument::Signed: return text + std::to_string(argument.number);
    case Argument::Unsigned: return text + std::to_string(static_cast<std::uint64_t>(argument.number));
    case Argument::Text: return text + "\"" + argument.text + "\"";
    case Argument::Null: return text + "null";
  }
  return text;
}

}  // namespace vantrel::dotnet
