#pragma once
// DOS file attribute bits, as find first/next and Get/SetFAttr use them.

#include <cstdint>

namespace kelvane::dos {

inline constexpr std::uint8_t kAttrReadOnly = 0x01;   ///< owner write bit clear on the host
inline constexpr std::uint8_t kAttrHidden = 0x02;     ///< host name begins with "."
inline constexpr std::uint8_t kAttrSystem = 0x04;     ///< never occurs on the host
inline constexpr std::uint8_t kAttrVolumeId = 0x08;   ///< never occurs on the host
inline constexpr std::uint8_t kAttrDirectory = 0x10;  ///< a host directory
inline constexpr std::uint8_t kAttrArchive = 0x20;    ///< every non-directory entry
inline constexpr std::uint8_t kAttrAnyFile = 0x3F;    ///< search mask for every kind of entry

}  // namespace kelvane::dos
