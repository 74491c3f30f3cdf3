// Iterating over every value of a generated enum (header-only).
//
// Code generated for an AIDL enum E specializes ndk::internal::enum_values<E> as a constexpr
// std::array of its values in declaration order; ndk::enum_range<E> then walks them:
//
//   for (E value : ndk::enum_range<E>()) { ... }
//
// Ownership: nothing is owned; the values are constants. Threads: any thread.
#pragma once

#include <array>
#include <iterator>

namespace ndk {
namespace internal {

// Specialized for each generated enum; the primary template has no values.
template <typename EnumType>
constexpr std::array<EnumType, 0> enum_values{};

}  // namespace internal

// The values of EnumType in declaration order.
template <typename EnumType>
struct enum_range {
  constexpr auto begin() const { return std::begin(internal::enum_values<EnumType>); }
  constexpr auto end() const { return std::end(internal::enum_values<EnumType>); }
};

}  // namespace ndk
