// SPDX-License-Identifier: Apache-2.0
#include "similarity_digests.h"

#include <fuzzy.h>
#include <tlsh.h>

#include <climits>
#include <new>

#include "shared_library.h"

namespace vantrel {
namespace {

SharedLibrary& Fuzzy() {
  static SharedLibrary library("libfuzzy.so.2", "libfuzzy2");
  return library;
}

SharedLibrary& TlshLibrary() {
  static SharedLibrary library("libtlsh.so.0", "libtlsh0");
  return library;
}

// libtlsh offers its C++ class alone: its members are called through their mangled names, each
// with the object as its first argument, as the C++ ABI passes it.
struct TlshCalls {
  void (*construct)(Tlsh*);
  void (*destroy)(Tlsh*);
  void (*update)(Tlsh*, const unsigned char*, unsigned);
  void (*final)(Tlsh*, const unsigned char*, unsigned);
  const char* (*getHash)(const Tlsh*, char*, unsigned);
  int (*fromString)(Tlsh*, const char*);
  int (*totalDiff)(const Tlsh*, const Tlsh*, bool);
};

const TlshCalls& Tlshs() {
  static const TlshCalls calls = [] {
    SharedLibrary& library = TlshLibrary();
    return TlshCalls{
        library.Function<void(Tlsh*)>("_ZN4TlshC1Ev"),
        library.Function<void(Tlsh*)>("_ZN4TlshD1Ev"),
        library.Function<void(Tlsh*, const unsigned char*, unsigned)>("_ZN4Tlsh6updateEPKhj"),
        library.Function<void(Tlsh*, const unsigned char*, unsigned)>("_ZN4Tlsh5finalEPKhj"),
        library.Function<const char*(const Tlsh*, char*, unsigned)>("_ZNK4Tlsh7getHashEPcj"),
        library.Function<int(Tlsh*, const char*)>("_ZN4Tlsh11fromTlshStrEPKc"),
        library.Function<int(const Tlsh*, const Tlsh*, bool)>("_ZNK4Tlsh9totalDiffEPKS_b"),
    };
  }();
  return calls;
}

// A Tlsh object in storage of its own, made and destroyed through the library.
class TlshObject {
 public:
  TlshObject() : calls_(Tlshs()) { calls_.construct(object()); }
  ~TlshObject() { calls_.destroy(object()); }
  TlshObject(const TlshObject&) = delete;
  TlshObject& operator=(const TlshObject&) = delete;
  Tlsh* object() { return std::launder(reinterpret_cast<Tlsh*>(storage_)); }
  const TlshCalls& calls() const { return calls_; }

 private:
  const TlshCalls& calls_;
  alignas(Tlsh) unsigned char storage_[sizeof(Tlsh)];
};

constexpr const char* kTlshPrefix = "T1";
constexpr const char* kTlshNone = "TNULL";

}  // namespace

struct SsdeepDigest::State {
  decltype(fuzzy_update)* update = Fuzzy().Function<decltype(fuzzy_update)>("fuzzy_update");
  decltype(fuzzy_digest)* digest = Fuzzy().Function<decltype(fuzzy_digest)>("fuzzy_digest");
  decltype(fuzzy_free)* free = Fuzzy().Function<decltype(fuzzy_free)>("fuzzy_free");
  fuzzy_state* state = Fuzzy().Function<decltype(fuzzy_new)>("fuzzy_new")();
  bool ok = state != nullptr;
  ~State() {
    if (state != nullptr) free(state);
  }
};

SsdeepDigest::SsdeepDigest() : state_(std::make_unique<State>()) {}
SsdeepDigest::~SsdeepDigest() = default;

void SsdeepDigest::Update(const std::uint8_t* bytes, std::size_t length) {
  if (state_->ok) state_->ok = state_->update(state_->state, bytes, length) == 0;
}

std::string SsdeepDigest::Result() {
  char result[FUZZY_MAX_RESULT] = {};
  if (!state_->ok || state_->digest(state_->state, result, 0) != 0) return {};
  return result;
}

struct TlshDigest::State {
  TlshObject tlsh;
};

TlshDigest::TlshDigest() : state_(std::make_unique<State>()) {}
TlshDigest::~TlshDigest() = default;

void TlshDigest::Update(const std::uint8_t* bytes, std::size_t length) {
  // The library counts in unsigned int; a chunk of the pass is far smaller, a caller's need not be.
  while (length > 0) {
    const unsigned part = length > UINT_MAX / 2 ? UINT_MAX / 2 : static_cast<unsigned>(length);
    state_->tlsh.calls().update(state_->tlsh.object(), bytes, part);
    bytes += part;
    length -= part;
  }
}

std::string TlshDigest::Result() {
  const TlshCalls& calls = state_->tlsh.calls();
  calls.final(state_->tlsh.object(), nullptr, 0);
  char buffer[TLSH_STRING_BUFFER_LEN] = {};
  const char* hash = calls.getHash(state_->tlsh.object(), buffer, sizeof buffer);
  if (hash == nullptr || *hash == '\0') return kTlshNone;
  return std::string(kTlshPrefix) + hash;
}

std::optional<int> TlshDistance(const std::string& first, const std::string& second) {
  const auto body = [](const std::string& digest) {
    return digest.rfind(kTlshPrefix, 0) == 0 ? digest.substr(2) : digest;
  };
  TlshObject one, other;
  if (one.calls().fromString(one.object(), body(first).c_str()) != 0) return std::nullopt;
  if (other.calls().fromString(other.object(), body(second).c_str()) != 0) return std::nullopt;
  return one.calls().totalDiff(one.object(), other.object(), true);
}

std::optional<int> SsdeepScore(const std::string& first, const std::string& second) {
  const int score = Fuzzy().Function<decltype(fuzzy_compare)>("fuzzy_compare")(first.c_str(), second.c_str());
  if (score < 0) return std::nullopt;
  return score;
}

}  // namespace vantrel
