// SPDX-License-Identifier: Apache-2.0
#include "file_pass.h"

#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "authentihash.h"
#include "bus_guard.h"
#include "overlay.h"
#include "resource_tree.h"
#include "shared_library.h"
#include "similarity_digests.h"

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
        // Zero padding is the commonest run by far (and a file extended by a hole is all of it).
        if (word == 0) {
          zeros_ += 8;
          continue;
        }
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
    totals[0] += zeros_;
    zeros_ = 0;
    for (unsigned value = 0; value < 256; ++value) {
      totals[value] += std::uint64_t{tables_[0][value]} + tables_[1][value] + tables_[2][value] + tables_[3][value];
      tables_[0][value] = tables_[1][value] = tables_[2][value] = tables_[3][value] = 0;
    }
  }

 private:
  std::uint32_t tables_[4][256] = {};
  std::uint64_t zeros_ = 0;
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

// The overlay and the resources' data are found by reading structures; a pass that starts before
// their blocks must not fail on bytes those blocks will report themselves.
std::optional<Range> OverlayRange(const ImageContext& image) {
  try {
    if (const std::optional<Overlay> overlay = FindOverlay(image)) return Range{overlay->offset, overlay->offset + overlay->size};
  } catch (const AnalysisError&) {
  }
  return std::nullopt;
}

std::vector<std::optional<Range>> ResourceRanges(const ImageContext& image) {
  std::vector<std::optional<Range>> ranges;
  const std::uint64_t size = image.view().size();
  try {
    WalkResourceTree(image, [&](const ResourceLeaf& leaf) {
      if (ranges.size() >= kMaxMeasuredResources) return;
      if (!leaf.offset) {
        ranges.emplace_back();
        return;
      }
      const std::uint64_t begin = std::min(*leaf.offset, size);
      ranges.push_back(Range{begin, std::min(*leaf.offset + leaf.size.value, size)});
    });
  } catch (const AnalysisError&) {
  }
  return ranges;
}

// What one read of the file feeds.
enum Work : unsigned {
  kMd5 = 1,
  kSha = 2,  // SHA-1, SHA-256 and the authentihash
  kCounts = 4,
  kSsdeep = 8,
  kTlsh = 16,
  kRegions = 32,  // each region's digests
  kEverything = 63,
};

}  // namespace

struct FilePassTask::Shared {
  ByteView view;
  bool mappedFile = false;
  // The stretches measured on their own: the sections' raw data, then the overlay, then the
  // resources' data; md5Regions of them, from the first, get an MD5 as well.
  std::vector<Range> ranges;
  std::size_t sectionCount = 0;
  bool hasOverlay = false;
  std::size_t md5Regions = 0;
  std::vector<std::optional<std::size_t>> resourceRegion;  // per resource leaf, its range's index
  AuthentihashLayout authentihash;
  std::uint64_t checksumField = 0;  // file offset of the CheckSum field
  std::atomic<bool> stop{false};
  AnalysisControl* control = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  bool checksumDone = false;
  std::optional<std::uint32_t> checksum;
  unsigned lanesLeft = 0;
  std::exception_ptr error;
  FilePass pass;

  // Hands every chunk of the file to consume, in order; false when another lane failed meanwhile.
  // Through a mapping, a page lost to a truncation reads as zeros under this thread's guard and
  // fails the pass after its chunk; the pages read are then dropped, so the pass keeps no more of
  // the file resident than a chunk however large the file.
  template <class Consume>
  bool EachChunk(Consume&& consume) {
    const std::uint64_t size = view.size();
    const std::span<const std::uint8_t> bytes = view.bytes(0, size);
    std::optional<BusGuard> guard;
    if (mappedFile && size != 0) guard.emplace(bytes.data(), static_cast<std::size_t>(size));
    for (std::uint64_t at = 0; at < size; at += kChunkSize) {
      if (stop.load(std::memory_order_relaxed)) return false;
      if (control != nullptr && control->cancelled.load(std::memory_order_relaxed)) {
        stop = true;
        return false;
      }
      const std::size_t length = static_cast<std::size_t>(std::min(kChunkSize, size - at));
      consume(at, bytes.data() + at, length);
      if (control != nullptr) control->passBytesDone.fetch_add(length, std::memory_order_relaxed);
      if (mappedFile) {
        if (BusFaulted()) throw AnalysisError(at, length, AnalysisError::kFileChanged);
        ::madvise(const_cast<std::uint8_t*>(bytes.data() + at), length, MADV_DONTNEED);
      }
    }
    // Without a guard of its own, the pass runs on the analysis' thread: one checked read after the
    // unchecked ones reports a page lost meanwhile as the reader reports any.
    if (!mappedFile && size != 0) view.u8(size - 1);
    return true;
  }

  void SumLane() {
    const std::uint64_t size = view.size();
    std::uint64_t wordSum = 0;
    std::uint64_t fieldSum = 0;
    std::uint64_t fieldEnd = checksumField + 4;
    bool nonZeroOutsideField = false;
    const bool finished = EachChunk([&](std::uint64_t at, const std::uint8_t* chunk, std::size_t length) {
      wordSum = Fold(wordSum + WordSum(chunk, length));
      const std::uint64_t end = at + length;
      const auto nonZero = [chunk, at](std::uint64_t from, std::uint64_t to) {
        return std::any_of(chunk + (from - at), chunk + (to - at), [](std::uint8_t byte) { return byte != 0; });
      };
      if (checksumField < end && fieldEnd > at) {
        // The field's own bytes (those of it in this chunk) apart; the rest as any other chunk.
        const std::uint64_t fieldFrom = std::max(at, checksumField);
        const std::uint64_t fieldTo = std::min(end, fieldEnd);
        for (std::uint64_t offset = fieldFrom; offset < fieldTo; ++offset)
          fieldSum += std::uint64_t{chunk[offset - at]} << (8 * (offset & 1));
        if (!nonZeroOutsideField) nonZeroOutsideField = nonZero(at, fieldFrom) || nonZero(fieldTo, end);
      } else if (!nonZeroOutsideField) {
        nonZeroOutsideField = nonZero(at, end);
      }
    });
    if (!finished) return;
    // The CheckSum field counts as zero: take its bytes' share of the sum back out, modulo 0xFFFF.
    std::uint64_t sum = (wordSum % 0xFFFF + 0xFFFF - fieldSum % 0xFFFF) % 0xFFFF;
    // The loader's fold never comes back to zero once a word was not zero: it ends at 0xFFFF instead.
    if (sum == 0 && nonZeroOutsideField) sum = 0xFFFF;
    const std::lock_guard lock(mutex);
    checksum = static_cast<std::uint32_t>(sum + size);
    pass.checksum = *checksum;
  }

  // The SHA-256 of the file as Authenticode hashes it, fed from one chunk: its bytes but those
  // the layout skips.
  void FeedAuthentihash(Digest& digest, std::uint64_t at, const std::uint8_t* chunk, std::size_t length) const {
    std::uint64_t from = at;
    const std::uint64_t end = at + length;
    for (const AuthentihashLayout::Skip& skip : authentihash.skipped) {
      if (skip.end <= from || skip.begin >= end) continue;
      if (skip.begin > from) digest.Update(chunk + (from - at), static_cast<std::size_t>(skip.begin - from));
      from = std::max(from, std::min(skip.end, end));
    }
    if (end > from) digest.Update(chunk + (from - at), static_cast<std::size_t>(end - from));
  }

  // The digests and the byte counts asked for, in one read of the file.
  void DigestLane(unsigned work) {
    const std::uint64_t size = view.size();
    // Each range's counts are the difference of the running counts at its two ends, so the
    // running counts are kept at every distinct end: a range costs no second read, overlapping
    // ones neither.
    std::vector<std::uint64_t> boundaries;
    if (work & kCounts) {
      boundaries.reserve(2 * ranges.size());
      for (const Range& range : ranges) {
        boundaries.push_back(range.begin);
        boundaries.push_back(range.end);
      }
      std::sort(boundaries.begin(), boundaries.end());
      boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
    }
    std::vector<Counts> countsAt(boundaries.size());

    std::optional<Digest> md5, sha1, sha256, authenticode;
    if (work & kMd5) md5.emplace(EVP_md5());
    if (work & kSha) {
      sha1.emplace(EVP_sha1());
      sha256.emplace(EVP_sha256());
      authenticode.emplace(EVP_sha256());
    }
    std::optional<SsdeepDigest> ssdeep;
    std::optional<TlshDigest> tlsh;
    std::string ssdeepError, tlshError;
    if (work & kSsdeep) {
      try {
        ssdeep.emplace();
      } catch (const MissingLibrary& missing) {
        ssdeepError = missing.what();
      }
    }
    if (work & kTlsh) {
      try {
        tlsh.emplace();
      } catch (const MissingLibrary& missing) {
        tlshError = missing.what();
      }
    }
    struct RegionDigests {
      std::optional<Digest> md5;
      Digest sha256{EVP_sha256()};
    };
    std::vector<RegionDigests> regions(work & kRegions ? ranges.size() : 0);
    for (std::size_t index = 0; index < regions.size() && index < md5Regions; ++index)
      regions[index].md5.emplace(EVP_md5());

    ByteCounter counter;
    Counts totals{};
    std::size_t nextBoundary = 0;
    const bool finished = EachChunk([&](std::uint64_t at, const std::uint8_t* chunk, std::size_t length) {
      if (md5) md5->Update(chunk, length);
      if (sha1) {
        sha1->Update(chunk, length);
        sha256->Update(chunk, length);
        FeedAuthentihash(*authenticode, at, chunk, length);
      }
      if (ssdeep) ssdeep->Update(chunk, length);
      if (tlsh) tlsh->Update(chunk, length);
      const std::uint64_t chunkEnd = at + length;
      for (std::size_t index = 0; index < regions.size(); ++index) {
        const std::uint64_t from = std::max(at, ranges[index].begin);
        const std::uint64_t to = std::min(chunkEnd, ranges[index].end);
        if (from >= to) continue;
        if (regions[index].md5) regions[index].md5->Update(chunk + (from - at), static_cast<std::size_t>(to - from));
        regions[index].sha256.Update(chunk + (from - at), static_cast<std::size_t>(to - from));
      }
      if (!(work & kCounts)) return;
      std::uint64_t from = at;
      for (; nextBoundary < boundaries.size() && boundaries[nextBoundary] <= chunkEnd; ++nextBoundary) {
        counter.Add(chunk + (from - at), static_cast<std::size_t>(boundaries[nextBoundary] - from));
        from = boundaries[nextBoundary];
        counter.FlushInto(totals);
        countsAt[nextBoundary] = totals;
      }
      counter.Add(chunk + (from - at), static_cast<std::size_t>(chunkEnd - from));
      counter.FlushInto(totals);
    });
    if (!finished) return;
    if (authenticode) {
      static constexpr std::uint8_t kZeros[8] = {};
      authenticode->Update(kZeros, static_cast<std::size_t>(authentihash.padding));
    }
    std::string md5Result = md5 ? md5->HexResult() : "";
    std::string sha1Result = sha1 ? sha1->HexResult() : "";
    std::string sha256Result = sha256 ? sha256->HexResult() : "";
    std::string authentihashResult = authenticode ? authenticode->HexResult() : "";
    std::string ssdeepResult = ssdeep ? ssdeep->Result() : "";
    std::string tlshResult = tlsh ? tlsh->Result() : "";
    std::vector<std::pair<std::string, std::string>> regionResults;
    regionResults.reserve(regions.size());
    for (RegionDigests& region : regions)
      regionResults.emplace_back(region.md5 ? region.md5->HexResult() : "", region.sha256.HexResult());

    std::vector<std::pair<double, double>> measures;  // entropy and chi-square per range
    if (work & kCounts) {
      for (; nextBoundary < boundaries.size(); ++nextBoundary) countsAt[nextBoundary] = totals;
      const auto countsAtOffset = [&](std::uint64_t offset) -> const Counts& {
        return countsAt[std::lower_bound(boundaries.begin(), boundaries.end(), offset) - boundaries.begin()];
      };
      measures.reserve(ranges.size());
      for (const Range& range : ranges) {
        const Counts& atBegin = countsAtOffset(range.begin);
        const Counts& atEnd = countsAtOffset(range.end);
        Counts counts;
        for (unsigned value = 0; value < 256; ++value) counts[value] = atEnd[value] - atBegin[value];
        measures.emplace_back(ShannonEntropy(counts, range.end - range.begin), ChiSquare(counts, range.end - range.begin));
      }
    }

    const std::lock_guard lock(mutex);
    if (md5) pass.md5 = std::move(md5Result);
    if (sha1) {
      pass.sha1 = std::move(sha1Result);
      pass.sha256 = std::move(sha256Result);
      pass.authentihash = std::move(authentihashResult);
    }
    if (work & kSsdeep) {
      pass.ssdeep = std::move(ssdeepResult);
      pass.ssdeepError = std::move(ssdeepError);
    }
    if (work & kTlsh) {
      pass.tlsh = std::move(tlshResult);
      pass.tlshError = std::move(tlshError);
    }
    if (work & kRegions) {
      for (std::size_t index = 0; index < ranges.size(); ++index) {
        FilePass::Region& region = RegionAt(index);
        region.md5 = std::move(regionResults[index].first);
        region.sha256 = std::move(regionResults[index].second);
      }
    }
    if (work & kCounts) {
      pass.histogram = totals;
      pass.entropy = ShannonEntropy(totals, size);
      pass.sectionEntropy.clear();
      for (std::size_t index = 0; index < ranges.size(); ++index) {
        FilePass::Region& region = RegionAt(index);
        std::tie(region.entropy, region.chi2) = measures[index];
        if (index < sectionCount) pass.sectionEntropy.push_back(region.entropy);
      }
    }
  }

  // The result of the range at index; the constructor laid the results out, one per range.
  FilePass::Region& RegionAt(std::size_t index) { return *slots[index]; }
  std::vector<FilePass::Region*> slots;

  enum class Lane { Sum, All, Md5Counts, Sha, Ssdeep, Tlsh, Regions };

  // Runs lanes one after another on this thread; the first failure stops every lane.
  void Run(std::vector<Lane> lanes) {
    for (const Lane lane : lanes) {
      try {
        switch (lane) {
          case Lane::Sum: SumLane(); break;
          case Lane::All: DigestLane(kEverything); break;
          case Lane::Md5Counts: DigestLane(kMd5 | kCounts); break;
          case Lane::Sha: DigestLane(kSha); break;
          case Lane::Ssdeep: DigestLane(kSsdeep); break;
          case Lane::Tlsh: DigestLane(kTlsh); break;
          case Lane::Regions: DigestLane(kRegions); break;
        }
      } catch (...) {
        stop = true;
        const std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      if (lane == Lane::Sum) checksumDone = true;
      --lanesLeft;
      changed.notify_all();
    }
  }
};

FilePassTask::FilePassTask(const ImageContext& image, Settings settings) : shared_(std::make_shared<Shared>()) {
  Shared& shared = *shared_;
  shared.view = image.view();
  shared.mappedFile = settings.mappedFile && !settings.inline_;
  shared.ranges = SectionRanges(image);
  shared.sectionCount = shared.ranges.size();
  shared.pass.sections.resize(shared.sectionCount);
  if (const std::optional<Range> overlay = OverlayRange(image)) {
    shared.ranges.push_back(*overlay);
    shared.hasOverlay = true;
    shared.pass.overlay.emplace();
  }
  shared.md5Regions = shared.ranges.size();
  const std::vector<std::optional<Range>> resources = ResourceRanges(image);
  shared.pass.resources.resize(resources.size());
  for (std::size_t leaf = 0; leaf < resources.size(); ++leaf) {
    if (!resources[leaf]) continue;
    shared.pass.resources[leaf].emplace();
    shared.resourceRegion.push_back(shared.ranges.size());
    shared.ranges.push_back(*resources[leaf]);
  }
  for (FilePass::Region& section : shared.pass.sections) shared.slots.push_back(&section);
  if (shared.pass.overlay) shared.slots.push_back(&*shared.pass.overlay);
  for (std::optional<FilePass::Region>& resource : shared.pass.resources)
    if (resource) shared.slots.push_back(&*resource);
  for (std::size_t index = 0; index < shared.ranges.size(); ++index) {
    shared.slots[index]->offset = shared.ranges[index].begin;
    shared.slots[index]->size = shared.ranges[index].end - shared.ranges[index].begin;
  }
  shared.authentihash = AuthentihashLayoutOf(image);
  shared.checksumField = image.optionalHeader() + kCheckSumField;
  shared.control = settings.control;
  // Every lane reads the whole file once: six when they run side by side, two otherwise.
  if (shared.control != nullptr)
    shared.control->passBytesTotal = shared.view.size() * (settings.parallel && !settings.inline_ ? 6 : 2);
  using Lane = Shared::Lane;
  if (settings.inline_) {
    shared.lanesLeft = 2;
    shared.Run({Lane::Sum, Lane::All});
    return;
  }
  try {
    // The quick sum first, so that the checksum comes after one cheap read of the file.
    if (settings.parallel) {
      // Lanes of about equal cost: MD5, the slowest digest, with the byte counts; the quick sum,
      // then the SHA digests (which have processor instructions of their own); each similarity
      // hash; the regions' digests.
      shared.lanesLeft = 6;
      threads_.emplace_back([&shared] { shared.Run({Lane::Md5Counts}); });
      threads_.emplace_back([&shared] { shared.Run({Lane::Sum, Lane::Sha}); });
      threads_.emplace_back([&shared] { shared.Run({Lane::Ssdeep}); });
      threads_.emplace_back([&shared] { shared.Run({Lane::Tlsh}); });
      threads_.emplace_back([&shared] { shared.Run({Lane::Regions}); });
    } else {
      shared.lanesLeft = 2;
      threads_.emplace_back([&shared] { shared.Run({Lane::Sum, Lane::All}); });
    }
  } catch (...) {
    shared.stop = true;
    for (std::thread& thread : threads_) thread.join();
    throw;
  }
}

FilePassTask::~FilePassTask() {
  shared_->stop = true;
  for (std::thread& thread : threads_) thread.join();
}

std::optional<std::uint32_t> FilePassTask::Checksum() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [this] { return shared_->checksumDone; });
  return shared_->checksum;
}

const FilePass& FilePassTask::Result() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [this] { return shared_->lanesLeft == 0; });
  if (shared_->error) {
    try {
      std::rethrow_exception(shared_->error);
    } catch (const AnalysisError& read) {
      throw FilePassError(read);
    }
  }
  return shared_->pass;
}

void StartFilePass(const ImageContext& image, FilePassTask::Settings settings) {
  image.filePassTask() = std::make_shared<FilePassTask>(image, settings);
}

namespace {

FilePassTask& TaskOf(const ImageContext& image) {
  std::shared_ptr<FilePassTask>& task = image.filePassTask();
  if (!task) task = std::make_shared<FilePassTask>(image, FilePassTask::Settings{.inline_ = true});
  return *task;
}

}  // namespace

double ChiSquare(const std::array<std::uint64_t, 256>& histogram, std::uint64_t total) {
  if (total == 0) return 0;
  const double expected = static_cast<double>(total) / 256;
  double sum = 0;
  for (const std::uint64_t count : histogram) {
    const double difference = static_cast<double>(count) - expected;
    sum += difference * difference / expected;
  }
  return sum;
}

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

const FilePass& WholeFilePass(const ImageContext& image) { return TaskOf(image).Result(); }

const FilePass* WholeFilePassIfRead(const ImageContext& image) {
  if (!image.wholeFile()) return nullptr;
  try {
    return &TaskOf(image).Result();
  } catch (const FilePassError&) {
    return nullptr;
  }
}

std::optional<std::uint32_t> FilePassChecksum(const ImageContext& image) {
  if (!image.wholeFile()) return std::nullopt;
  return TaskOf(image).Checksum();
}

}  // namespace vantrel
