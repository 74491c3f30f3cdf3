// The typed arguments of `binder-tool call`: what a user types after NAME CODE, checked before
// anything is sent, and written into the request parcel in order.
//
//   i32 N     int32 (decimal, or 0x hex up to 0xffffffff)
//   i64 N     int64 (decimal, or 0x hex up to 0xffffffffffffffff)
//   f X       float          d X     double (any strtod form; must be finite)
//   s16 TEXT  String (UTF-8 on the command line, UTF-16 in the parcel)
//   s16null   a null String  null    a null binder
//   fd PATH   a file descriptor, PATH opened read-only (a pipe or socket path works too)
//   bytes HEX a byte[] (length, then the bytes)
//   raw HEX   the bytes themselves, zero-padded to a multiple of 4
//
// Threads: pure functions, except writeArguments opens files.
#pragma once

#include <android/binder_parcel.h>

#include <cstdint>
#include <string>
#include <vector>

namespace binder_tool {

struct TypedArgument {
  enum class Type {
    kInt32,
    kInt64,
    kFloat,
    kDouble,
    kString,
    kNullString,
    kNullBinder,
    kFd,
    kBytes,
    kRaw
  };
  Type type = Type::kInt32;
  int64_t integer = 0;
  double real = 0;
  std::string text;            // s16 text, fd path
  std::vector<uint8_t> bytes;  // bytes, raw
};

// Parses the typed arguments; false with a message naming the argument at fault.
bool parseArguments(const std::vector<std::string>& words, std::vector<TypedArgument>* out,
                    std::string* error);

// A transaction code: decimal, 0x hex, or four characters such as _PNG. False if it is none of
// these or does not fit 32 bits.
bool parseCode(const std::string& word, uint32_t* code);

// Writes the arguments after whatever `parcel` holds. Descriptors are opened here and closed once
// written (the parcel keeps its own copies). False with a message when a file cannot be opened
// or the parcel refuses a value.
bool writeArguments(AParcel* parcel, const std::vector<TypedArgument>& args, std::string* error);

}  // namespace binder_tool
