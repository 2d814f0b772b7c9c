/*
 * Holds one process-wide override, null for the real system; nested scopes must end in reverse
 * order.
 */
#include "platform/platform.hpp"

namespace korva {

namespace {
Platform* current = nullptr;
}

Platform& platform() { return current ? *current : systemPlatform(); }

ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(current) { current = &replacement; }

ScopedPlatform::~ScopedPlatform() { current = previous_; }

}  // namespace korva
