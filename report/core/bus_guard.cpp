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

// Every live guard holds one slot of this table: its region, and whether a page of it was lost.
// A lost page reads as zeros for every thread that maps it, so a fault marks each live region
// that holds the page, and no other: the guards of one file (the analysis and the lanes of its
// pass over the file) learn of it, those of other files never do, however many faults and files
// are in flight. The signal handler only loads and stores lock-free atomics here.
struct Region {
  std::atomic<std::uintptr_t> begin{0};  // 0: the slot is free
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};
constexpr std::size_t kRegions = 4096;
Region regions[kRegions];
// Slots at and past this one have never been taken: a fault need not look at them.
std::atomic<std::size_t> regionsInUse{0};

thread_local const std::uint8_t* guardBegin = nullptr;
thread_local const std::uint8_t* guardEnd = nullptr;
// This thread's slot; null when every slot was taken (the thread then learns only of its own faults).
thread_local Region* guardRegion = nullptr;

// The handler found when ours was installed: the default action, or a host program's own (an
// interpreter's fault handler, when the analysis runs inside one).
struct sigaction previousAction {};

void MarkRegionsHolding(std::uintptr_t page, std::uintptr_t pageSize) {
  const std::size_t used = regionsInUse.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    Region& region = regions[i];
    const std::uintptr_t begin = region.begin.load(std::memory_order_acquire);
    if (begin == 0) continue;
    if (page + pageSize > begin && page < region.end.load(std::memory_order_acquire))
      region.faulted.store(true, std::memory_order_release);
  }
}

void OnBusError(int signal, siginfo_t* info, void*) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  if (guardBegin == nullptr || address < guardBegin || address >= guardEnd) {
    // Not ours: the handler that was there before takes the fault when the read is retried.
    ::sigaction(signal, &previousAction, nullptr);
    return;
  }
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(address) & ~(pageSize - 1);
  if (::mmap(reinterpret_cast<void*>(page), pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
      MAP_FAILED) {
    ::sigaction(signal, &previousAction, nullptr);
    return;
  }
  busFaulted = true;
  MarkRegionsHolding(page, pageSize);
}

void InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previousAction);
}

Region* TakeRegion(const std::uint8_t* begin, std::size_t size) {
  // A region of no bytes holds no page; 1 keeps the slot taken for a mapping at address 0.
  const auto first = std::max<std::uintptr_t>(reinterpret_cast<std::uintptr_t>(begin), 1);
  for (std::size_t i = 0; i < kRegions; ++i) {
    Region& region = regions[i];
    std::uintptr_t free = 0;
    if (!region.begin.compare_exchange_strong(free, first, std::memory_order_acq_rel)) continue;
    region.faulted.store(false, std::memory_order_relaxed);
    region.end.store(reinterpret_cast<std::uintptr_t>(begin) + size, std::memory_order_release);
    for (std::size_t used = regionsInUse.load(std::memory_order_relaxed);
         used <= i && !regionsInUse.compare_exchange_weak(used, i + 1, std::memory_order_acq_rel);) {
    }
    return &region;
  }
  return nullptr;
}

}  // namespace

BusGuard::BusGuard(const std::uint8_t* begin, std::size_t size) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  busFaulted = false;
  guardRegion = TakeRegion(begin, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guardBegin = begin;
  guardEnd = begin + size;
}

BusGuard::~BusGuard() {
  guardBegin = guardEnd = nullptr;
  busFaulted = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (guardRegion != nullptr) {
    guardRegion->end.store(0, std::memory_order_relaxed);
    guardRegion->begin.store(0, std::memory_order_release);
    guardRegion = nullptr;
  }
}

bool BusFaulted() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (busFaulted) return true;
  if (guardRegion == nullptr || !guardRegion->faulted.load(std::memory_order_acquire)) return false;
  busFaulted = true;
  return true;
}

}  // namespace vantrel
