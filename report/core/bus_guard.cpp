// SPDX-License-Identifier: Apache-2.0
#include "bus_guard.h"

#include "byte_view.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace vantrel {
namespace {

// Per thread, so that parallel analyses each guard their own file.
thread_local const std::uint8_t* guardBegin = nullptr;
thread_local const std::uint8_t* guardEnd = nullptr;

// The pages lost lately, for the other threads reading the same mapping (the pass over the whole
// file reads beside the blocks): the zeros put in place of a page are seen by every thread.
constexpr std::uint64_t kRecentFaults = 64;
std::atomic<std::uint64_t> faultSlots{0};
std::atomic<std::uintptr_t> faultPages[kRecentFaults];

// The handler found when ours was installed: the default action, or a host program's own (an
// interpreter's fault handler, when the analysis runs inside one).
struct sigaction previousAction {};

void OnBusError(int signal, siginfo_t* info, void*) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  if (guardBegin == nullptr || address < guardBegin || address >= guardEnd) {
    // Not ours: the handler that was there before takes the fault when the read is retried.
    ::sigaction(signal, &previousAction, nullptr);
    return;
  }
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(pageSize - 1));
  if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    ::sigaction(signal, &previousAction, nullptr);
    return;
  }
  busFaulted = true;
  const std::uint64_t slot = faultSlots.fetch_add(1, std::memory_order_relaxed);
  faultPages[slot % kRecentFaults].store(reinterpret_cast<std::uintptr_t>(page), std::memory_order_relaxed);
  busFaultsPublished.fetch_add(1, std::memory_order_release);
}

void InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previousAction);
}

}  // namespace

BusGuard::BusGuard(const std::uint8_t* begin, std::size_t size) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  busFaulted = false;
  busFaultsSeen = busFaultsPublished.load(std::memory_order_acquire);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guardBegin = begin;
  guardEnd = begin + size;
}

BusGuard::~BusGuard() {
  guardBegin = guardEnd = nullptr;
  busFaulted = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

std::atomic<std::uint64_t> busFaultsPublished{0};
__thread std::uint64_t busFaultsSeen = 0;

// Whether a page of this thread's region was lost on another thread since this thread last
// looked; more faults than are kept count as this region's.
bool BusFaultedElsewhere() {
  const std::uint64_t published = busFaultsPublished.load(std::memory_order_acquire);
  if (guardBegin != nullptr) {
    const auto begin = reinterpret_cast<std::uintptr_t>(guardBegin);
    const auto end = reinterpret_cast<std::uintptr_t>(guardEnd);
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (published - busFaultsSeen > kRecentFaults) {
      busFaulted = true;
    } else {
      for (std::uint64_t index = busFaultsSeen; index < published; ++index) {
        const std::uintptr_t page = faultPages[index % kRecentFaults].load(std::memory_order_relaxed);
        if (page + pageSize > begin && page < end) busFaulted = true;
      }
    }
  }
  busFaultsSeen = published;
  return busFaulted;
}

bool BusFaulted() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return busFaulted || (busFaultsPublished.load(std::memory_order_acquire) != busFaultsSeen && BusFaultedElsewhere());
}

}  // namespace vantrel
