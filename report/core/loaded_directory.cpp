// SPDX-License-Identifier: Apache-2.0
#include "loaded_directory.h"

namespace vantrel {
namespace {

// In the order of the data directory; see docs/loader.md for the evidence of each rule.
constexpr DirectoryRule kRules[] = {
    {Directory::Export, "export directory", SizeRule::Ignored, {40, 40}},
    {Directory::Import, "import directory", SizeRule::Ignored, {20, 20}},
    {Directory::Resource, "resource directory", SizeRule::Ignored, {16, 16}},
    {Directory::Exception, "exception directory", SizeRule::Bounds, {0, 0}},
    {Directory::Security, "certificate table", SizeRule::Bounds, {0, 0}},
    {Directory::BaseReloc, "base relocation directory", SizeRule::Bounds, {0, 0}},
    {Directory::Debug, "debug directory", SizeRule::Bounds, {0, 0}},
    {Directory::Architecture, "architecture directory", SizeRule::Unread, {0, 0}},
    {Directory::GlobalPtr, "global pointer directory", SizeRule::Unread, {0, 0}},
    {Directory::Tls, "TLS directory", SizeRule::Ignored, {24, 40}},
    {Directory::LoadConfig, "load config directory", SizeRule::Ignored, {4, 4}},
    {Directory::BoundImport, "bound import directory", SizeRule::Bounds, {0, 0}},
    {Directory::Iat, "import address table directory", SizeRule::Unread, {0, 0}},
    {Directory::DelayImport, "delay import directory", SizeRule::Ignored, {32, 32}},
    {Directory::ComDescriptor, "CLR header directory", SizeRule::Ignored, {72, 72}},
};
static_assert(std::size(kRules) == 15);

}  // namespace

std::span<const DirectoryRule> DirectoryRules() { return kRules; }

const DirectoryRule& RuleOf(Directory which) { return kRules[static_cast<unsigned>(which)]; }

bool LoaderReads(const ImageContext& image, Directory which) {
  const DirectoryEntry entry = image.directory(which);
  if (entry.virtualAddress == 0) return false;
  switch (RuleOf(which).size) {
    case SizeRule::Ignored: return true;
    case SizeRule::Bounds: return entry.size != 0;
    case SizeRule::Unread: return false;
  }
  return false;
}

bool SizeIgnored(const ImageContext& image, Directory which) {
  const DirectoryRule& rule = RuleOf(which);
  const DirectoryEntry entry = image.directory(which);
  if (rule.size != SizeRule::Ignored || entry.virtualAddress == 0) return false;
  return entry.size == 0 || entry.size < rule.fixedSize[image.isPE32Plus() ? 1 : 0];
}

}  // namespace vantrel
