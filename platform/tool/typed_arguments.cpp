#include "typed_arguments.h"

#include <android/binder_status.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "hex.h"

namespace binder_tool {
namespace {

using Type = TypedArgument::Type;

struct Keyword {
  const char* word;
  Type type;
  bool takesValue;
};

constexpr Keyword kKeywords[] = {
    {"i32", Type::kInt32, true},        {"i64", Type::kInt64, true},
    {"f", Type::kFloat, true},          {"d", Type::kDouble, true},
    {"s16", Type::kString, true},       {"s16null", Type::kNullString, false},
    {"null", Type::kNullBinder, false}, {"fd", Type::kFd, true},
    {"bytes", Type::kBytes, true},      {"raw", Type::kRaw, true},
};

// A whole word as an integer of `bits` bits: signed decimal within range, or 0x hex up to the
// unsigned maximum (taken as its two's complement).
bool parseInteger(const std::string& word, int bits, int64_t* value) {
  if (word.empty()) return false;
  // The strto functions set errno on overflow but never clear it, so a stale value would look like
  // a failure.
  errno = 0;
  char* end = nullptr;
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  if (hex) {
    unsigned long long u = std::strtoull(word.c_str() + 2, &end, 16);
    // strtoull would accept a sign after the prefix and wrap "0x-1" to the maximum, so a sign
    // there is refused.
    if (errno != 0 || *end != '\0' || word[2] == '-' || word[2] == '+') return false;
    // For i32, 0xffffffff passes and becomes -1, while 0x100000000 is refused; for i64 the same
    // 0xffffffff stays 4294967295.
    if (bits == 32 && u > 0xffffffffULL) return false;
    *value = bits == 32 ? static_cast<int32_t>(static_cast<uint32_t>(u)) : static_cast<int64_t>(u);
    return true;
  }
  long long s = std::strtoll(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  if (bits == 32 &&
      (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max())) {
    return false;
  }
  *value = s;
  return true;
}

bool parseReal(const std::string& word, bool single, double* value) {
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(word.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(d)) return false;
  // 1e39 is a finite double but lies above the float maximum of about 3.4e38; it is refused here
  // because writeArguments later narrows to float.
  if (single && std::fabs(d) > std::numeric_limits<float>::max()) return false;
  *value = d;
  return true;
}

}  // namespace

bool parseCode(const std::string& word, uint32_t* code) {
  if (word.empty()) return false;
  // Packs the characters with the first in the highest byte: _PNG gives 0x5f504e47. No number
  // starts with an underscore, so the two forms cannot collide.
  if (word.size() == 4 && word[0] == '_') {
    uint32_t c = 0;
    for (char ch : word) {
      if (ch < 0x21 || ch > 0x7e) return false;
      c = c << 8 | static_cast<unsigned char>(ch);
    }
    *code = c;
    return true;
  }
  int64_t value = 0;
  // Parsed at 64 bits because the 32-bit parser would refuse decimal codes above 2147483647. Hex
  // such as 0xffffffffffffffff comes back negative and fails the value < 0 test.
  if (word[0] == '-' || !parseInteger(word, 64, &value) || value < 0 || value > 0xffffffffLL) {
    return false;
  }
  *code = static_cast<uint32_t>(value);
  return true;
}

bool parseArguments(const std::vector<std::string>& words, std::vector<TypedArgument>* out,
                    std::string* error) {
  out->clear();
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const Keyword* keyword = nullptr;
    for (const Keyword& k : kKeywords) {
      if (word == k.word) keyword = &k;
    }
    const std::string where = "argument " + std::to_string(out->size() + 1);
    if (keyword == nullptr) {
      *error = where + ": unknown type \"" + word +
               "\" (one of i32 i64 f d s16 s16null null fd bytes raw)";
      return false;
    }
    TypedArgument arg;
    arg.type = keyword->type;
    if (keyword->takesValue) {
      if (i + 1 >= words.size()) {
        *error = where + " (" + word + "): missing value";
        return false;
      }
      const std::string& value = words[++i];
      bool ok = true;
      const char* expected = "";
      switch (arg.type) {
        case Type::kInt32:
          ok = parseInteger(value, 32, &arg.integer);
          expected = "a 32-bit integer";
          break;
        case Type::kInt64:
          ok = parseInteger(value, 64, &arg.integer);
          expected = "a 64-bit integer";
          break;
        case Type::kFloat:
          ok = parseReal(value, true, &arg.real);
          expected = "a finite float";
          break;
        case Type::kDouble:
          ok = parseReal(value, false, &arg.real);
          expected = "a finite double";
          break;
        case Type::kString:
          arg.text = value;
          break;
        case Type::kFd:
          ok = !value.empty();
          expected = "a path";
          arg.text = value;
          break;
        case Type::kBytes:
        case Type::kRaw: {
          auto bytes = binder_text::parseHex(value);
          ok = bytes.has_value();
          expected = "hex bytes (pairs of digits)";
          if (ok) arg.bytes = std::move(*bytes);
          break;
        }
        default:
          break;
      }
      if (!ok) {
        *error = where + " (" + word + "): \"" + value + "\" is not " + expected;
        return false;
      }
    }
    out->push_back(std::move(arg));
  }
  return true;
}

// Stops at the first failure; what was already written stays in the parcel.
bool writeArguments(AParcel* parcel, const std::vector<TypedArgument>& args, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const TypedArgument& arg = args[i];
    binder_status_t status = STATUS_OK;
    switch (arg.type) {
      case Type::kInt32:
        status = AParcel_writeInt32(parcel, static_cast<int32_t>(arg.integer));
        break;
      case Type::kInt64:
        status = AParcel_writeInt64(parcel, arg.integer);
        break;
      case Type::kFloat:
        status = AParcel_writeFloat(parcel, static_cast<float>(arg.real));
        break;
      case Type::kDouble:
        status = AParcel_writeDouble(parcel, arg.real);
        break;
      case Type::kString:
        status =
            AParcel_writeString(parcel, arg.text.data(), static_cast<int32_t>(arg.text.size()));
        break;
      case Type::kNullString:
        // A null pointer with length -1 is the NDK's form of a null string; an empty s16 has
        // length 0 instead.
        status = AParcel_writeString(parcel, nullptr, -1);
        break;
      case Type::kNullBinder:
        status = AParcel_writeStrongBinder(parcel, nullptr);
        break;
      case Type::kFd: {
        // O_NONBLOCK keeps the open of a pipe from waiting until a writer appears.
        int fd = ::open(arg.text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
          *error = "argument " + std::to_string(i + 1) + " (fd): cannot open " + arg.text + ": " +
                   std::strerror(errno);
          return false;
        }
        // The status is examined only after the close, so the descriptor is released even when the
        // parcel refuses it.
        status = AParcel_writeParcelFileDescriptor(parcel, fd);
        ::close(fd);
        break;
      }
      case Type::kBytes:
        status = AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(arg.bytes.data()),
                                        static_cast<int32_t>(arg.bytes.size()));
        break;
      case Type::kRaw:
        // Written word by word: the parcel's layout is little-endian, 4-byte aligned.
        for (size_t at = 0; at < arg.bytes.size() && status == STATUS_OK; at += 4) {
          // Starts at zero so that missing bytes of the last word become padding: 01 02 03 04 05
          // is written as 0x04030201, then 0x00000005.
          uint32_t word = 0;
          for (size_t b = 0; b < 4 && at + b < arg.bytes.size(); ++b) {
            word |= static_cast<uint32_t>(arg.bytes[at + b]) << (8 * b);
          }
          status = AParcel_writeInt32(parcel, static_cast<int32_t>(word));
        }
        break;
    }
    if (status != STATUS_OK) {
      *error = "argument " + std::to_string(i + 1) + ": the parcel refused it (status " +
               std::to_string(status) + ")";
      return false;
    }
  }
  return true;
}

}  // namespace binder_tool
