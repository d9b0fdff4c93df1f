// SPDX-License-Identifier: Apache-2.0
#include "string_runs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bus_guard.h"

namespace vantrel {
namespace {

__extension__ using Bits128 = unsigned __int128;

// Bytes scanned between looks at the cancel flag and at lost pages; a multiple of kBlock.
constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;
// The bytes one mask describes, bit i standing for the byte at the block's offset + i.
constexpr std::uint64_t kBlock = 64;

constexpr std::array<bool, 256> kPrintable = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c <= 0x7E; ++c) table[static_cast<std::size_t>(c)] = true;
  table['\t'] = true;
  return table;
}();

// Why a scan ends early, found out between chunks.
class EndCheck {
 public:
  explicit EndCheck(const std::atomic<bool>* cancel) : cancel_(cancel) {}
  bool Due() {
    if (why_ == StringScanEnd::Complete) {
      if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
        why_ = StringScanEnd::Cancelled;
      } else if (BusFaulted()) {
        why_ = StringScanEnd::Faulted;
      }
    }
    return why_ != StringScanEnd::Complete;
  }
  StringScanEnd why() const { return why_; }

 private:
  const std::atomic<bool>* cancel_;
  StringScanEnd why_ = StringScanEnd::Complete;
};

struct ByteMasks {
  std::uint64_t printable = 0;
  std::uint64_t zero = 0;
};

// The printable and the zero bytes of the block at base; bytes past the end are neither.
ByteMasks MasksAt(const std::uint8_t* data, std::uint64_t size, std::uint64_t base) {
  ByteMasks masks;
  if (base >= size) return masks;
#if defined(__SSE2__)
  if (size - base >= kBlock) {
    for (unsigned part = 0; part < 4; ++part) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + 16 * part));
      // Signed compares: the bytes from 0x80 are negative, below 0x20.
      const __m128i printable =
          _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F))),
                       _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
      const __m128i zero = _mm_cmpeq_epi8(v, _mm_setzero_si128());
      masks.printable |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(printable))} << (16 * part);
      masks.zero |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(zero))} << (16 * part);
    }
    return masks;
  }
#endif
  const std::uint64_t count = std::min(kBlock, size - base);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t byte = data[base + i];
    masks.printable |= std::uint64_t{kPrintable[byte]} << i;
    masks.zero |= std::uint64_t{byte == 0} << i;
  }
  return masks;
}

// The runs of one encoding, one at a time in offset order, found block by block: a block where no
// run of the minimum length can start (most of them in code or compressed data) costs a few
// operations on its masks. kStride is the bytes per character: for UTF-16LE the even and the odd
// bits are the characters of the two alignments.
template <unsigned kStride>
class RunFinder {
 public:
  RunFinder(std::span<const std::uint8_t> bytes, std::uint64_t minLength)
      : data_(bytes.data()),
        size_(bytes.size()),
        lastBase_(bytes.size() & ~(kBlock - 1)),
        minLength_(minLength),
        window_(std::min<std::uint64_t>(minLength, kBlock / kStride)) {
    for (unsigned alignment = 0; alignment < kStride; ++alignment) runFrom_[alignment] = alignment;
    current_ = CharactersAt(0);
    next_ = CharactersAt(kBlock);
  }

  std::optional<StringRun> Next(EndCheck& end) {
    for (;;) {
      std::uint64_t candidates = WindowStarts();
      if (consumed_ > base_) candidates &= consumed_ - base_ >= kBlock ? 0 : ~std::uint64_t{0} << (consumed_ - base_);
      if (candidates == 0) {
        if (!Advance(end)) return std::nullopt;
        continue;
      }
      const unsigned bit = static_cast<unsigned>(std::countr_zero(candidates));
      const unsigned alignment = bit % kStride;
      const std::uint64_t breaksBelow = ~current_ & AlignmentMask(alignment) & ((std::uint64_t{1} << bit) - 1);
      const std::uint64_t start =
          breaksBelow != 0 ? base_ + 63 - static_cast<unsigned>(std::countl_zero(breaksBelow)) + kStride
                           : runFrom_[alignment];
      // The run goes on to the first position of its alignment that holds no character; the
      // block past the end of the bytes holds none.
      std::uint64_t breaks = ~current_ & AlignmentMask(alignment) & (~std::uint64_t{0} << bit);
      while (breaks == 0) {
        if (!Advance(end)) return std::nullopt;
        breaks = ~current_ & AlignmentMask(alignment);
      }
      const std::uint64_t stop = base_ + static_cast<unsigned>(std::countr_zero(breaks));
      consumed_ = stop;
      if ((stop - start) / kStride >= minLength_)
        return StringRun{start, stop - start, kStride == 1 ? StringEncoding::Ascii : StringEncoding::Utf16Le};
    }
  }

 private:
  static constexpr std::uint64_t AlignmentMask(unsigned alignment) {
    if (kStride == 1) return ~std::uint64_t{0};
    return alignment == 0 ? 0x5555555555555555u : 0xAAAAAAAAAAAAAAAAu;
  }

  // Bit i: a character starts at base + i.
  std::uint64_t CharactersAt(std::uint64_t base) const {
    const ByteMasks masks = MasksAt(data_, size_, base);
    if (kStride == 1) return masks.printable;
    const std::uint64_t zeroAfterBlock = base + kBlock < size_ && data_[base + kBlock] == 0;
    return masks.printable & ((masks.zero >> 1) | (zeroAfterBlock << 63));
  }

  // The positions of this block where window_ characters in a row begin, the next block lending
  // the bits past this one.
  std::uint64_t WindowStarts() const {
    Bits128 starts = current_ | (Bits128{next_} << kBlock);
    for (std::uint64_t span = 1; span < window_;) {
      const std::uint64_t step = std::min(span, window_ - span);
      starts &= starts >> (step * kStride);
      span += step;
    }
    return static_cast<std::uint64_t>(starts);
  }

  // On to the next block; false past the last (the one that holds the end of the bytes, or an
  // empty one when they end at a block's end) or when the scan must end.
  bool Advance(EndCheck& end) {
    if (base_ == lastBase_) return false;
    for (unsigned alignment = 0; alignment < kStride; ++alignment) {
      const std::uint64_t breaks = ~current_ & AlignmentMask(alignment);
      if (breaks != 0) runFrom_[alignment] = base_ + 63 - static_cast<unsigned>(std::countl_zero(breaks)) + kStride;
    }
    base_ += kBlock;
    if (base_ % kChunk == 0 && end.Due()) return false;
    current_ = next_;
    next_ = CharactersAt(base_ + kBlock);
    return true;
  }

  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t lastBase_;
  std::uint64_t minLength_;
  std::uint64_t window_;  // the characters in a row a block is searched for first
  std::uint64_t base_ = 0;
  std::uint64_t current_ = 0;
  std::uint64_t next_ = 0;
  std::uint64_t consumed_ = 0;  // the runs before it are found
  // Per alignment: where a run that reaches back past this block begins.
  std::uint64_t runFrom_[kStride];
};

}  // namespace

const char* StringEncodingName(StringEncoding encoding) {
  return encoding == StringEncoding::Ascii ? "ascii" : "utf-16le";
}

void AppendStringRunText(std::span<const std::uint8_t> bytes, const StringRun& run, std::string& text) {
  const std::uint8_t* first = bytes.data() + run.offset;
  if (run.encoding == StringEncoding::Ascii) {
    text.append(reinterpret_cast<const char*>(first), static_cast<std::size_t>(run.byteLength));
    return;
  }
  const std::size_t at = text.size();
  text.resize(at + static_cast<std::size_t>(run.byteLength / 2));
  for (std::uint64_t i = 0; i < run.byteLength / 2; ++i) text[at + i] = static_cast<char>(first[2 * i]);
}

StringScanEnd ScanStringRuns(std::span<const std::uint8_t> bytes, std::uint64_t minLength, const StringRunSink& sink,
                             const std::atomic<bool>* cancel) {
  minLength = std::max<std::uint64_t>(minLength, 1);
  EndCheck end(cancel);
  if (end.Due()) return end.why();
  // A character of one alignment has a zero byte where the other alignment would need a printable
  // one, so UTF-16LE runs never share a byte and come out in order. Two streams, each in offset
  // order, merged: no run waits in memory for another.
  RunFinder<1> asciiRuns(bytes, minLength);
  RunFinder<2> utf16Runs(bytes, minLength);
  std::optional<StringRun> ascii = asciiRuns.Next(end);
  std::optional<StringRun> utf16 = utf16Runs.Next(end);
  while (!end.Due() && (ascii || utf16)) {
    const bool asciiFirst = ascii && (!utf16 || ascii->offset <= utf16->offset);
    if (!sink(asciiFirst ? *ascii : *utf16)) return StringScanEnd::Stopped;
    if (asciiFirst) {
      ascii = asciiRuns.Next(end);
    } else {
      utf16 = utf16Runs.Next(end);
    }
  }
  return end.why();
}

}  // namespace vantrel
