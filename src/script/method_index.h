// The method index of each script function by name, made from script/functions.def:
// method::kQVGetUserID is 1, method::kQVGetLastError 55. Code that calls a function by
// its index (tests, benchmarks) names it here instead of typing the number.
#pragma once

#include <cstdint>

namespace qv::method {

enum Index : uint32_t {
#define QV_FUNCTION(index, name, ...) k##name = index,
#include "script/functions.def"
#undef QV_FUNCTION
};

}  // namespace qv::method
