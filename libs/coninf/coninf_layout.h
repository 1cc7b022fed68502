// Scramble parameters of the connection-information file, fixed at build
// time and shared by the reader and the writer (and tests that build
// damaged files). Character i of field k sits at i * kStride + offset(k),
// lowered by shift(k) = kStride + offset(k); the length byte of field k
// sits at N/2 + k, where N = 2 * kStride * T (T: path plus field lengths).
#ifndef ZEL_LIBS_CONINF_CONINF_LAYOUT_H
#define ZEL_LIBS_CONINF_CONINF_LAYOUT_H

#include <array>
#include <cstddef>

namespace zel::coninf {

constexpr size_t kFieldCount = 4;
constexpr size_t kStride = 9;
// Distinct, each at least 1 and below the stride.
constexpr std::array<size_t, kFieldCount> kOffsets{5, 2, 7, 4};

constexpr size_t offset(size_t field) { return kOffsets[field]; }
constexpr unsigned char shift(size_t field) { return static_cast<unsigned char>(kStride + kOffsets[field]); }
constexpr size_t charPos(size_t field, size_t i) { return i * kStride + offset(field); }
constexpr size_t lengthPos(size_t fileSize, size_t field) { return fileSize / 2 + field + 1; }

static_assert(kOffsets[0] != kOffsets[1] && kOffsets[0] != kOffsets[2] && kOffsets[0] != kOffsets[3] &&
              kOffsets[1] != kOffsets[2] && kOffsets[1] != kOffsets[3] && kOffsets[2] != kOffsets[3]);
static_assert(kOffsets[0] >= 1 && kOffsets[1] >= 1 && kOffsets[2] >= 1 && kOffsets[3] >= 1);
static_assert(kOffsets[0] < kStride && kOffsets[1] < kStride && kOffsets[2] < kStride && kOffsets[3] < kStride);

}  // namespace zel::coninf

#endif
