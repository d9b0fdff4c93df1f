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

void OnBusError(int signal, siginfo_t* info, void*) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  if (guardBegin == nullptr || address < guardBegin || address >= guardEnd) {
    // Not ours: let the default action end the process when the read is retried.
    ::signal(signal, SIG_DFL);
    return;
  }
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(pageSize - 1));
  if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    ::signal(signal, SIG_DFL);
    return;
  }
  busFaulted = true;
}

void InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

BusGuard::BusGuard(const std::uint8_t* begin, std::size_t size) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  busFaulted = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guardBegin = begin;
  guardEnd = begin + size;
}

BusGuard::~BusGuard() {
  guardBegin = guardEnd = nullptr;
  busFaulted = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool BusFaulted() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return busFaulted;
}

}  // namespace vantrel
