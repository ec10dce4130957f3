#pragma once
// gtest's EXPECT_EQ takes its arguments by const reference, and a reference
// to a field of a packed byte record may be misaligned: undefined behaviour
// that the sanitizers stop at. Unpacked() hands the comparison a copy:
//   EXPECT_EQ(Unpacked(h.IdPaciente), 12);

namespace zorv::test {

template <typename T>
constexpr T Unpacked(T value) {
    return value;
}

}  // namespace zorv::test
