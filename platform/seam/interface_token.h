// The interface token that starts every request of an interface method:
//   int32 strict-mode policy (0x80000000 set), int32 work-source uid (-1 when unset),
//   int32 header 'SYST', then the interface descriptor as a String.
#pragma once

#include <android/binder_parcel.h>

#include <optional>
#include <string>

namespace binder_host {

constexpr int32_t kStrictModePolicy = static_cast<int32_t>(0x80000000u);
constexpr int32_t kUnsetWorkSource = -1;
constexpr int32_t kSystemHeader = 0x53595354;  // 'SYST'

// The descriptor as a token carries it (UTF-16); null if it is not valid UTF-8.
std::optional<std::u16string> tokenForm(const std::string& descriptor);

// Writes the token naming `descriptor`, given in its token form (see tokenForm); null names
// nothing and is STATUS_BAD_VALUE, with nothing written.
binder_status_t writeInterfaceToken(AParcel* parcel,
                                    const std::optional<std::u16string>& descriptor);
binder_status_t writeInterfaceToken(AParcel* parcel, const std::string& descriptor);

// Reads the token at the parcel's position; true if it is well formed and names `descriptor`
// (given in UTF-16; null names nothing). Compares in place, without allocating. On success the
// position is just after the token.
bool checkInterfaceToken(const AParcel* parcel, const std::optional<std::u16string>& descriptor);

}  // namespace binder_host
