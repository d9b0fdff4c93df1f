// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis_control.h"
#include "image_context.h"

namespace vantrel {

// What the pass measured of one stretch of the file; md5 is left empty where it was not asked.
struct MeasuredRegion {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string md5;
  std::string sha256;
  double entropy = 0;
  double chi2 = 0;  // of the byte histogram against a uniform one
};

// Everything the digest blocks need from the whole file, gathered in one sequential pass over its
// bytes: the hashes, the byte counts behind the entropy, and the PE checksum. The hashes, entropy
// and checksum blocks share it, so a large file is read once however many of them run.
struct FilePass {
  // Lower-case hexadecimal; empty when the crypto library refused the algorithm.
  std::string md5;
  std::string sha1;
  std::string sha256;

  std::array<std::uint64_t, 256> histogram{};  // how often each byte value occurs in the file
  double entropy = 0;                          // of the whole file, in bits per byte

  // Per section header, in stored order (at most kMaxMeasuredSections): the entropy of its raw
  // data, clamped to the file. A header outside the file ends the list.
  std::vector<double> sectionEntropy;

  // The similarity hashes of the whole file (SsdeepDigest, TlshDigest); empty, with the reason in
  // the error beside it, when the library that makes one is not installed.
  std::string ssdeep;
  std::string ssdeepError;
  std::string tlsh;
  std::string tlshError;
  // SHA-256 of the file as Authenticode hashes it (authentihash.h).
  std::string authentihash;

  using Region = MeasuredRegion;
  // Per measured section, in the order of sectionEntropy: its raw data clamped to the file.
  std::vector<Region> sections;
  // The overlay (overlay.h), when the file has one.
  std::optional<Region> overlay;
  // Per resource leaf in the resource tree's walk order (at most kMaxMeasuredResources): its data
  // clamped to the file; empty when no file byte backs the data.
  std::vector<std::optional<Region>> resources;

  // The PE checksum as the loader computes it: the one's-complement sum of the file's 16-bit
  // words with the CheckSum field counted as zero, plus the file's length.
  std::uint32_t checksum = 0;
};

// Sections past this many are not measured: their byte counts would cost memory in proportion,
// and no real image comes close.
inline constexpr unsigned kMaxMeasuredSections = 1024;
inline constexpr unsigned kMaxMeasuredResources = 4096;

// A read the pass over the file could not make: the file was cut or changed while it was read.
// It belongs to the pass, not to the block that waited for it.
class FilePassError : public AnalysisError {
 public:
  explicit FilePassError(const AnalysisError& cause) : AnalysisError(cause) {}
};

// The pass over the whole file, made beside the blocks on threads of its own. The checksum comes
// from a quick lane of its own, so the optional header waits only for a sum over the file's words;
// the hashes and the byte counts follow on one or more further lanes.
class FilePassTask {
 public:
  struct Settings {
    // The bytes are a mapping of the file: pages behind the pass are dropped from this process
    // once read, and a page lost to a truncation fails the pass. Never for bytes of the caller's.
    bool mappedFile = false;
    // The lanes run on threads of their own; otherwise one thread runs them one after another.
    bool parallel = true;
    // Run on the calling thread, at once (no thread at all).
    bool inline_ = false;
    // Stops the lanes when cancelled and receives their progress; may be null.
    AnalysisControl* control = nullptr;
  };
  FilePassTask(const ImageContext& image, Settings settings);
  // Stops the lanes still running and waits for them: the bytes must outlive every read.
  ~FilePassTask();
  FilePassTask(const FilePassTask&) = delete;
  FilePassTask& operator=(const FilePassTask&) = delete;

  // The computed PE checksum; empty when the pass could not read the file.
  std::optional<std::uint32_t> Checksum();
  // The whole pass; throws FilePassError when it could not read the file.
  const FilePass& Result();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

// Starts the pass over image's file beside the blocks; those that need it then wait for it.
void StartFilePass(const ImageContext& image, FilePassTask::Settings settings);

// The pass over image's file: the one started for it, or one made now on the calling thread.
// Throws FilePassError when the file could not be read.
const FilePass& WholeFilePass(const ImageContext& image);
// The pass when the whole-file facts are on and it could read the file; null otherwise. For the
// report's own blocks, which never fail on the pass: the blocks beyond them report its failure.
const FilePass* WholeFilePassIfRead(const ImageContext& image);
// Its checksum alone, waiting no longer than that lane; empty when the file could not be read or
// the whole-file facts are off (ImageContext::wholeFile).
std::optional<std::uint32_t> FilePassChecksum(const ImageContext& image);

// Shannon entropy in bits per byte of total bytes with these counts; 0 for no bytes.
double ShannonEntropy(const std::array<std::uint64_t, 256>& histogram, std::uint64_t total);
// Pearson's chi-square of these counts against total bytes spread evenly over the 256 values;
// 0 for no bytes.
double ChiSquare(const std::array<std::uint64_t, 256>& histogram, std::uint64_t total);

}  // namespace vantrel
