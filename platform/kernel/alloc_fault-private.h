// The allocation counter and the injected allocation fault shared by every kernel allocator.
#pragma once

namespace kelvra::kernel {

// Counts one allocation attempt; false when this attempt is the one made to fail.
bool TakeAllocation();

}  // namespace kelvra::kernel
