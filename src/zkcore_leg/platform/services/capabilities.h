#pragma once
// The capabilities a bond may support, as the texts a bond's capability list
// holds.

namespace zkcore::platform::capabilities {

// The bonder can detect the MTUs of a leg on request.
inline constexpr const char* CAP_MTU_DETECTION = "mtu_detection";

}  // namespace zkcore::platform::capabilities
