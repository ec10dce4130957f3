#pragma once
// Frames handed from the link to the acquisition thread.

#include <array>
#include <cstdint>

namespace zorv {

constexpr int kFramesPerBlock = 1023;
using SampleFrame = std::array<std::int16_t, 17>;  // channels 0..16

struct FrameBlock {
    std::uint32_t count = 0;
    // Frames known to be missing just before this block (the reader fell a
    // ring behind, or the link was down): a recording keeps its time base by
    // writing them as the zero line.
    std::uint32_t gapBefore = 0;
    SampleFrame frames[kFramesPerBlock];
};

// Where the acquisition thread takes frames from (the amplifier connection).
class FrameReader {
  public:
    virtual ~FrameReader() = default;
    virtual bool ReadFrames(FrameBlock& block) = 0;
};

}  // namespace zorv
