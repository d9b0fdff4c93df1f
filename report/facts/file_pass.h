// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image_context.h"

namespace vantrel {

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

  // The PE checksum as the loader computes it: the one's-complement sum of the file's 16-bit
  // words with the CheckSum field counted as zero, plus the file's length.
  std::uint32_t checksum = 0;
};

// Sections past this many are not measured: their byte counts would cost memory in proportion,
// and no real image comes close.
inline constexpr unsigned kMaxMeasuredSections = 1024;

// The pass over image's file, made on the first call and kept in the image for the later ones.
// The file is read through the checked reader; a page lost meanwhile fails like any read.
const FilePass& WholeFilePass(const ImageContext& image);

// Shannon entropy in bits per byte of total bytes with these counts; 0 for no bytes.
double ShannonEntropy(const std::array<std::uint64_t, 256>& histogram, std::uint64_t total);

}  // namespace vantrel
