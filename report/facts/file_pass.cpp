// SPDX-License-Identifier: Apache-2.0
#include "file_pass.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace vantrel {
namespace {

// Small enough that every consumer of a chunk finds it still in the cache the one before left it in.
constexpr std::uint64_t kChunkSize = 1 << 20;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kCheckSumField = 64;  // inside the optional header, in both layouts

using Counts = std::array<std::uint64_t, 256>;

// One hash over the pass, fed chunk by chunk. A context the library refuses (an algorithm a
// restricted configuration disables) gives an empty result rather than failing the report.
class Digest {
 public:
  explicit Digest(const EVP_MD* md) : context_(EVP_MD_CTX_new()) {
    ok_ = context_ != nullptr && md != nullptr && EVP_DigestInit_ex(context_.get(), md, nullptr) == 1;
  }
  void Update(const std::uint8_t* bytes, std::size_t length) {
    if (ok_) ok_ = EVP_DigestUpdate(context_.get(), bytes, length) == 1;
  }
  std::string HexResult() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned i = 0; i < length; ++i) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 15];
    }
    return hex;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
  bool ok_ = false;
};

// Byte counts of a stretch of at most one chunk. Four tables take turns so that a run of equal
// bytes does not make every increment wait for the one before it.
class ByteCounter {
 public:
  void Add(const std::uint8_t* bytes, std::size_t length) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        ++tables_[0][word & 0xFF];
        ++tables_[1][word >> 8 & 0xFF];
        ++tables_[2][word >> 16 & 0xFF];
        ++tables_[3][word >> 24 & 0xFF];
        ++tables_[0][word >> 32 & 0xFF];
        ++tables_[1][word >> 40 & 0xFF];
        ++tables_[2][word >> 48 & 0xFF];
        ++tables_[3][word >> 56];
      }
    }
    for (; i < length; ++i) ++tables_[0][bytes[i]];
  }
  // Adds the counts so far to totals and starts again from zero.
  void FlushInto(Counts& totals) {
    for (unsigned value = 0; value < 256; ++value) {
      totals[value] += std::uint64_t{tables_[0][value]} + tables_[1][value] + tables_[2][value] + tables_[3][value];
      tables_[0][value] = tables_[1][value] = tables_[2][value] = tables_[3][value] = 0;
    }
  }

 private:
  std::uint32_t tables_[4][256] = {};
};

// The sum of the 16-bit little-endian words of bytes that start at an even file offset (a last odd
// byte is the low half of a word), reduced modulo 0xFFFF only later: 2^16 is 1 modulo 0xFFFF, so
// summing 32-bit halves of 64-bit loads gives the same residue as summing the words.
std::uint64_t WordSum(const std::uint8_t* bytes, std::size_t length) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= length; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      sum += (word & 0xFFFFFFFF) + (word >> 32);
    }
  }
  for (; i < length; ++i) sum += std::uint64_t{bytes[i]} << (8 * (i & 1));
  return sum;
}

// End-around carry down to 16 bits: a positive sum stays positive, as in the loader's running fold.
std::uint64_t Fold(std::uint64_t sum) {
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

struct Range {
  std::uint64_t begin;
  std::uint64_t end;
};

// The raw data of each section header that lies in the file, clamped to the file. Read tolerantly:
// the pass may run before the section table's own block has judged the headers.
std::vector<Range> SectionRanges(const ImageContext& image) {
  const ByteView& view = image.view();
  const unsigned count = std::min<unsigned>(image.numberOfSections(), kMaxMeasuredSections);
  std::vector<Range> ranges;
  ranges.reserve(count);
  for (unsigned index = 0; index < count; ++index) {
    const std::uint64_t header = image.sectionTable() + kSectionHeaderSize * index;
    if (!view.contains(header, kSectionHeaderSize)) break;
    const std::uint64_t rawPointer = view.u32(header + 20);
    const std::uint64_t rawSize = view.u32(header + 16);
    ranges.push_back({std::min(rawPointer, view.size()), std::min(rawPointer + rawSize, view.size())});
  }
  return ranges;
}

FilePass MakeFilePass(const ImageContext& image) {
  const ByteView& view = image.view();
  const std::uint64_t size = view.size();
  const std::span<const std::uint8_t> bytes = view.bytes(0, size);

  // Each section's counts are the difference of the running counts at its two ends, so the running
  // counts are kept at every distinct end: a section costs no second read, overlapping ones neither.
  const std::vector<Range> ranges = SectionRanges(image);
  std::vector<std::uint64_t> boundaries;
  boundaries.reserve(2 * ranges.size());
  for (const Range& range : ranges) {
    boundaries.push_back(range.begin);
    boundaries.push_back(range.end);
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  std::vector<Counts> countsAt(boundaries.size());

  Digest md5(EVP_md5());
  Digest sha1(EVP_sha1());
  Digest sha256(EVP_sha256());
  ByteCounter counter;
  Counts totals{};
  std::uint64_t wordSum = 0;
  std::size_t nextBoundary = 0;
  for (std::uint64_t at = 0; at < size; at += kChunkSize) {
    const std::size_t length = static_cast<std::size_t>(std::min(kChunkSize, size - at));
    const std::uint8_t* chunk = bytes.data() + at;
    md5.Update(chunk, length);
    sha1.Update(chunk, length);
    sha256.Update(chunk, length);
    wordSum = Fold(wordSum + WordSum(chunk, length));
    std::uint64_t from = at;
    const std::uint64_t chunkEnd = at + length;
    for (; nextBoundary < boundaries.size() && boundaries[nextBoundary] <= chunkEnd; ++nextBoundary) {
      counter.Add(bytes.data() + from, static_cast<std::size_t>(boundaries[nextBoundary] - from));
      from = boundaries[nextBoundary];
      counter.FlushInto(totals);
      countsAt[nextBoundary] = totals;
    }
    counter.Add(bytes.data() + from, static_cast<std::size_t>(chunkEnd - from));
    counter.FlushInto(totals);
  }
  for (; nextBoundary < boundaries.size(); ++nextBoundary) countsAt[nextBoundary] = totals;
  // The bytes above were read without a check per page; a page lost meanwhile read as zeros.
  // One checked read after them reports the loss as the reader reports any.
  if (size != 0) view.u8(size - 1);

  FilePass pass;
  pass.md5 = md5.HexResult();
  pass.sha1 = sha1.HexResult();
  pass.sha256 = sha256.HexResult();
  pass.histogram = totals;
  pass.entropy = ShannonEntropy(totals, size);

  const auto countsAtOffset = [&](std::uint64_t offset) -> const Counts& {
    return countsAt[std::lower_bound(boundaries.begin(), boundaries.end(), offset) - boundaries.begin()];
  };
  pass.sectionEntropy.reserve(ranges.size());
  for (const Range& range : ranges) {
    const Counts& atBegin = countsAtOffset(range.begin);
    const Counts& atEnd = countsAtOffset(range.end);
    Counts counts;
    for (unsigned value = 0; value < 256; ++value) counts[value] = atEnd[value] - atBegin[value];
    pass.sectionEntropy.push_back(ShannonEntropy(counts, range.end - range.begin));
  }

  // The CheckSum field counts as zero: take its bytes' share of the sum back out, modulo 0xFFFF.
  std::uint64_t fieldSum = 0;
  std::uint64_t fieldNonZero = 0;
  for (std::uint64_t offset = image.optionalHeader() + kCheckSumField;
       offset < image.optionalHeader() + kCheckSumField + 4 && offset < size; ++offset) {
    fieldSum += std::uint64_t{bytes[offset]} << (8 * (offset & 1));
    fieldNonZero += bytes[offset] != 0;
  }
  std::uint64_t sum = (wordSum % 0xFFFF + 0xFFFF - fieldSum % 0xFFFF) % 0xFFFF;
  // The loader's fold never comes back to zero once a word was not zero: it ends at 0xFFFF instead.
  if (sum == 0 && size - totals[0] > fieldNonZero) sum = 0xFFFF;
  pass.checksum = static_cast<std::uint32_t>(sum + size);
  return pass;
}

}  // namespace

double ShannonEntropy(const std::array<std::uint64_t, 256>& histogram, std::uint64_t total) {
  if (total == 0) return 0;
  double entropy = 0;
  for (const std::uint64_t count : histogram) {
    if (count == 0) continue;
    const double share = static_cast<double>(count) / static_cast<double>(total);
    entropy -= share * std::log2(share);
  }
  return entropy;
}

const FilePass& WholeFilePass(const ImageContext& image) {
  std::shared_ptr<const FilePass>& cache = image.filePassCache();
  if (!cache) cache = std::make_shared<const FilePass>(MakeFilePass(image));
  return *cache;
}

}  // namespace vantrel
