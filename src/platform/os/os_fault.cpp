/*
 * Decides, for tests, whether a file write, length change or sync must fail. A process-wide atomic
 * pointer holds the plan that ScopedFaultPlan installed. Each query first filters by path through
 * planFor. It then bumps the plan's 1-based counter for that operation and compares it with the
 * chosen index, recording every failure in the plan.
 */
#include "platform/os/os_fault.h"

#include <algorithm>
#include <atomic>
#include <cassert>

namespace tav::os {
namespace {

std::atomic<FaultPlan*> gPlan{nullptr};

FaultPlan* planFor(const std::string& path) {
  FaultPlan* p = gPlan.load(std::memory_order_relaxed);
  if (!p || (!p->pathPart.empty() && path.find(p->pathPart) == std::string::npos)) return nullptr;
  return p;
}

}  // namespace

ScopedFaultPlan::ScopedFaultPlan(FaultPlan& plan) {
  // Counters are not reset here, so they go on from whatever values the plan already holds.
  [[maybe_unused]] FaultPlan* previous = gPlan.exchange(&plan);
  assert(previous == nullptr && "fault plans do not nest");
}

// Clears the slot rather than restoring a previous plan, since plans do not nest.
ScopedFaultPlan::~ScopedFaultPlan() { gPlan.store(nullptr); }

namespace fault {

bool active() noexcept { return gPlan.load(std::memory_order_relaxed) != nullptr; }

size_t writeAllowance(const std::string& path, size_t len, int64_t offset, int64_t length) {
  FaultPlan* p = planFor(path);
  if (!p) return len;
  ++p->writes;
  size_t allowed = len;
  // The chosen write fails however short it is: at most all but one byte.
  if (p->failWrite == p->writes) allowed = std::min(len > 0 ? len - 1 : 0, p->tornBytes);
  if (p->diskSpace >= 0) {
    // Only bytes beyond the end of the file take space.
    const int64_t room = length + p->diskSpace - offset;
    allowed = static_cast<size_t>(std::clamp<int64_t>(room, 0, static_cast<int64_t>(allowed)));
    if (allowed > 0)
      p->diskSpace -= std::max<int64_t>(0, offset + static_cast<int64_t>(allowed) - length);
  }
  if (allowed < len) ++p->failures;
  return allowed;
}

bool truncateFails(const std::string& path) {
  FaultPlan* p = planFor(path);
  if (!p || ++p->truncates != p->failTruncate) return false;
  ++p->failures;
  return true;
}

bool syncFails(const std::string& path) {
  FaultPlan* p = planFor(path);
  if (!p || ++p->syncs != p->failSync) return false;
  ++p->failures;
  return true;
}

}  // namespace fault
}  // namespace tav::os
