#pragma once
// Blending restricted to some channels (Advanced Blending's channel boxes):
// a layer or group changes only the chosen channels of what lies below it;
// the others keep their values, whatever it, its effects or its contents
// drew there. Alpha is no channel here: it changes as drawn.

#include <cstdint>
#include <optional>

#include "Canvas.h"

namespace stratafile {

class RenderContext;

// The canvas colour values a layer leaves alone (bit c for value c), 0 when
// it blends all of them or when the canvas's values are not the document's
// channels (a Lab document composes in RGB).
uint32_t LeftChannels(const RenderContext& render, uint32_t index);

// Keeps the canvas's values over an extent before a layer draws, and puts
// the left-out channels back after.
class ChannelKeeper {
public:
    ChannelKeeper(const RenderContext& render, const Canvas& canvas, uint32_t index, const Extent& extent);
    // Writes the kept values back into `canvas`; a keeper with nothing to
    // keep does nothing.
    void Restore(Canvas& canvas) const;

private:
    uint32_t channels_ = 0;
    std::optional<Canvas> before_;
};

}  // namespace stratafile
