// Transaction codes the platform itself serves (big-endian four characters), and the range of
// codes that belong to interfaces.
#pragma once

#include <android/binder_ibinder.h>

namespace binder_host {

constexpr transaction_code_t kPingTransaction = 0x5f504e47;          // '_PNG'
constexpr transaction_code_t kDumpTransaction = 0x5f444d50;          // '_DMP'
constexpr transaction_code_t kShellCommandTransaction = 0x5f434d44;  // '_CMD'
constexpr transaction_code_t kInterfaceTransaction = 0x5f4e5446;     // '_NTF'
constexpr transaction_code_t kExtensionTransaction = 0x5f455854;     // '_EXT'

// Codes of interface methods; their requests start with the interface token.
inline bool isInterfaceCode(transaction_code_t code) {
  return code >= FIRST_CALL_TRANSACTION && code <= LAST_CALL_TRANSACTION;
}

}  // namespace binder_host
