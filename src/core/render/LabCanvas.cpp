#include "LabCanvas.h"

#include "Composite.h"
#include "decode/LabToRGB.h"
#include "threads/ParallelBands.h"

namespace stratafile {

namespace {

// White in Lab's stored bytes: full lightness, neutral a and b.
constexpr uint8_t kLabWhite[3] = {255, 128, 128};

class ShowWorker {
public:
    ShowWorker(Canvas& canvas, const Extent& area, bool flatten) : canvas_(canvas), area_(area), flatten_(flatten) {}

    void Rows(uint32_t first, uint32_t last) {
        const uint32_t alphaAt = canvas_.alphaAt;
        for (uint32_t r = first; r < last; ++r) {
            uint8_t* p = canvas_.At(area_.x0, area_.y0 + r);
            for (uint32_t x = area_.x0; x < area_.x1; ++x, p += canvas_.stride) {
                const uint32_t a = p[alphaAt];
                if (flatten_ && a != 255) {
                    for (uint32_t c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + kLabWhite[c] * (255 - a) + 127) / 255);
                    p[alphaAt] = 255;
                } else if (a == 0) {
                    continue;
                }
                LabBytesToRGB(p[0], p[1], p[2], p[0], p[1], p[2]);
            }
        }
    }

private:
    Canvas& canvas_;
    const Extent area_;
    const bool flatten_;
};

}  // namespace

void ShowLabCanvas(Canvas& canvas, const Extent& drawn, bool flatten, unsigned threads) {
    const Extent area = canvas.extent.Intersect(drawn);
    if (area.Empty() || canvas.colors != 3) return;
    RunBands(area.Height(), CompositeThreads(threads, area), [&] { return ShowWorker(canvas, area, flatten); });
}

}  // namespace stratafile
