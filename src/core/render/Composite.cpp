#include "Composite.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "BlendIf.h"
#include "threads/ParallelBands.h"

namespace stratafile {

namespace {

constexpr uint64_t kPixelsPerThread = 1u << 16;
// Rows are composed in pieces of this many pixels: a thread's scratch stays
// small however wide the image.
constexpr uint32_t kPiece = 2048;


inline uint8_t ToByte(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}


class StepWorker {
public:
    StepWorker(Canvas& canvas, const RenderSource& source, const CompositeStep& step, const Extent& area)
        : canvas_(canvas), source_(source), step_(step), area_(area), n_(BlendChannels(step.space)) {
        const size_t w = std::min(area.Width(), kPiece);
        cs_.resize(w * n_);
        cb_.resize(w * n_);
        blended_.resize(w * n_);
        as_.resize(w);
    }

    void Rows(uint32_t first, uint32_t last) {
        for (uint32_t r = first; r < last; ++r) {
            for (uint32_t x = area_.x0; x < area_.x1; x += kPiece) Piece(area_.y0 + r, x, std::min(kPiece, area_.x1 - x));
        }
    }

private:
    // Target pixels [x0, x0 + w) of row y.
    void Piece(uint32_t y, uint32_t x0, uint32_t w) {
        source_.Row(y, x0, w, cs_.data(), as_.data());
        uint8_t* px = canvas_.At(x0, y);
        const uint32_t stride = canvas_.stride;
        for (uint32_t i = 0; i < w; ++i) {
            // Dissolve too: Photoshop keeps a share of its pixels by opacity,
            // each at its full coverage, by a pattern of its own that no rule
            // here reproduces; its expected value, the fade, is drawn instead.
            as_[i] *= step_.opacity;
            const uint8_t* p = px + uint64_t(i) * stride;
            for (unsigned c = 0; c < n_; ++c) cb_[i * n_ + c] = p[c] * (1.0f / 255.0f);
        }
        if (step_.blendIf) step_.blendIf->Apply(cs_.data(), cb_.data(), as_.data(), w);
        const bool plain = step_.mode == BlendMode::Normal || step_.mode == BlendMode::Dissolve ||
                           step_.mode == BlendMode::PassThrough;
        const float* b = cs_.data();
        if (!plain) {
            const float* source = cs_.data();
            if (step_.mode == BlendMode::HardMix) {
                // Photoshop's hard mix thresholds Cb + a * Cs, with a the
                // source's whole alpha (coverage, fill and layer opacity):
                // under opacity it is no fade of the full-strength mix.
                for (uint32_t i = 0; i < w; ++i) {
                    for (unsigned c = 0; c < n_; ++c) blended_[i * n_ + c] = cs_[i * n_ + c] * as_[i];
                }
                source = blended_.data();
            } else if (step_.fill < 1.0f) {
                const float neutral = NeutralValue(step_.mode), f = step_.fill;
                for (size_t k = 0; k < size_t(w) * n_; ++k) blended_[k] = neutral + (cs_[k] - neutral) * f;
                source = blended_.data();
            }
            BlendColors(step_.mode, step_.space, cb_.data(), source, blended_.data(), w);
            b = blended_.data();
        }
        for (uint32_t i = 0; i < w; ++i) {
            const float as = as_[i];
            if (as <= 0.0f) continue;
            uint8_t* p = px + uint64_t(i) * stride;
            const float ab = p[canvas_.alphaAt] * (1.0f / 255.0f);
            const float* cs = cs_.data() + i * n_;
            const float* bl = b + i * n_;
            const float* cb = cb_.data() + i * n_;
            if (step_.preserveAlpha) {
                if (ab <= 0.0f) continue;
                for (unsigned c = 0; c < n_; ++c) {
                    // Where the canvas is translucent the source's own colour shows through the blend.
                    const float mixed = (1.0f - ab) * cs[c] + ab * bl[c];
                    p[c] = ToByte(cb[c] + (mixed - cb[c]) * as);
                }
                continue;
            }
            if (step_.fill < 1.0f) {
                // Over the backdrop the blend holds the fill; where there is
                // none, the layer's own colour shows at its fill.
                const float own = as * step_.fill * (1.0f - ab);
                const float ao = own + ab;
                for (unsigned c = 0; c < n_; ++c) {
                    p[c] = ToByte((own * cs[c] + ab * (as * bl[c] + (1.0f - as) * cb[c])) / ao);
                }
                p[canvas_.alphaAt] = ToByte(ao);
                continue;
            }
            const float ao = as + ab * (1.0f - as);
            const float keep = ab * (1.0f - as);
            for (unsigned c = 0; c < n_; ++c) {
                const float mixed = (1.0f - ab) * cs[c] + ab * bl[c];
                p[c] = ToByte((as * mixed + keep * cb[c]) / ao);
            }
            p[canvas_.alphaAt] = ToByte(ao);
        }
    }

    Canvas& canvas_;
    const RenderSource& source_;
    const CompositeStep& step_;
    const Extent area_;
    const unsigned n_;
    std::vector<float> cs_, cb_, blended_, as_;
};

}  // namespace

unsigned CompositeThreads(unsigned threads, const Extent& area) {
    const uint64_t pixels = uint64_t(area.Width()) * area.Height();
    const uint64_t most = std::max<uint64_t>(1, std::min<uint64_t>(threads, area.Height()));
    return static_cast<unsigned>(std::clamp<uint64_t>(pixels / kPixelsPerThread, 1, most));
}

void Composite(Canvas& canvas, const RenderSource& source, const CompositeStep& step, unsigned threads) {
    const Extent area = canvas.extent.Intersect(source.Covers());
    if (area.Empty()) return;
    RunBands(area.Height(), CompositeThreads(threads, area), [&] { return StepWorker(canvas, source, step, area); });
}

void CompositeRows(Canvas& canvas, const RenderSource& source, const CompositeStep& step, uint32_t y0, uint32_t y1) {
    Extent area = canvas.extent.Intersect(source.Covers());
    area.y0 = std::max(area.y0, y0);
    area.y1 = std::min(area.y1, y1);
    if (area.Empty()) return;
    StepWorker(canvas, source, step, area).Rows(0, area.Height());
}

namespace {

class FadeWorker {
public:
    FadeWorker(Canvas& canvas, const Canvas& before, float opacity, const RenderSource* fade)
        : canvas_(canvas), before_(before), opacity_(opacity), fade_(fade),
          f_(std::min(before.extent.Width(), kPiece)), color_(fade ? f_.size() * 4 : 0) {}

    void Rows(uint32_t first, uint32_t last) {
        const Extent& e = before_.extent;
        for (uint32_t r = first; r < last; ++r) {
            for (uint32_t x = e.x0; x < e.x1; x += kPiece) Piece(e.y0 + r, x, std::min(kPiece, e.x1 - x));
        }
    }

private:
    void Piece(uint32_t y, uint32_t x0, uint32_t w) {
        const uint32_t colors = canvas_.colors, a = canvas_.alphaAt, b = before_.alphaAt;
        if (fade_) fade_->Row(y, x0, w, color_.data(), f_.data());
        else std::fill_n(f_.begin(), w, 1.0f);
        uint8_t* p = canvas_.At(x0, y);
        const uint8_t* q = before_.At(x0, y);
        for (uint32_t i = 0; i < w; ++i, p += canvas_.stride, q += before_.stride) {
            const float f = f_[i] * opacity_;
            // The colours are straight: they fade weighted by their alphas,
            // so a faded colour over transparency keeps its value.
            const float before = q[b], after = p[a];
            const float faded = before + (after - before) * f;
            if (faded > 0.0f) {
                for (uint32_t c = 0; c < colors; ++c) {
                    p[c] = ToByte((q[c] * before + (p[c] * after - q[c] * before) * f) / (faded * 255.0f));
                }
            } else {
                std::copy_n(q, colors, p);
            }
            p[a] = ToByte(faded / 255.0f);
        }
    }

    Canvas& canvas_;
    const Canvas& before_;
    const float opacity_;
    const RenderSource* fade_;
    std::vector<float> f_, color_;
};

class FlattenWorker {
public:
    FlattenWorker(Canvas& canvas, const Extent& drawn) : canvas_(canvas), drawn_(drawn) {}
    void Rows(uint32_t first, uint32_t last) {
        const uint32_t stride = canvas_.stride, colors = canvas_.colors, alphaAt = canvas_.alphaAt;
        const uint64_t rowBytes = uint64_t(canvas_.extent.Width()) * stride;
        for (uint32_t r = first; r < last; ++r) {
            uint8_t* row = canvas_.rows[r];
            const uint32_t y = canvas_.extent.y0 + r;
            if (y < drawn_.y0 || y >= drawn_.y1) {
                std::fill_n(row, rowBytes, uint8_t{255});
                continue;
            }
            uint8_t* p = row + uint64_t(drawn_.x0 - canvas_.extent.x0) * stride;
            uint8_t* const end = row + uint64_t(drawn_.x1 - canvas_.extent.x0) * stride;
            std::fill(row, p, uint8_t{255});
            std::fill(end, row + rowBytes, uint8_t{255});
            for (; p != end; p += stride) {
                const uint32_t a = p[alphaAt];
                if (a == 255) continue;
                const uint32_t white = 255 * (255 - a) + 127;
                for (uint32_t c = 0; c < colors; ++c) p[c] = uint8_t((p[c] * a + white) / 255);
                p[alphaAt] = 255;
            }
        }
    }

private:
    Canvas& canvas_;
    const Extent drawn_;
};

}  // namespace

void CrossFade(Canvas& canvas, const Canvas& before, float opacity, const RenderSource* fade, unsigned threads) {
    if (before.extent.Empty()) return;
    RunBands(before.extent.Height(), CompositeThreads(threads, before.extent),
             [&] { return FadeWorker(canvas, before, opacity, fade); });
}

void FlattenOverWhite(Canvas& canvas, const Extent& drawn, unsigned threads) {
    if (canvas.extent.Empty()) return;
    const Extent inside = canvas.extent.Intersect(drawn);
    RunBands(canvas.extent.Height(), CompositeThreads(threads, canvas.extent),
             [&] { return FlattenWorker(canvas, inside); });
}

Extent CanvasSource::Covers() const {
    return mask_ ? canvas_.extent.Intersect(mask_->Covers()) : canvas_.extent;
}

void CanvasSource::Row(uint32_t y, uint32_t x, uint32_t count, float* color, float* alpha) const {
    const uint8_t* p = canvas_.At(x, y);
    for (uint32_t i = 0; i < count; ++i, p += canvas_.stride) {
        for (uint32_t c = 0; c < canvas_.colors; ++c) color[i * canvas_.colors + c] = p[c] * (1.0f / 255.0f);
        alpha[i] = p[canvas_.alphaAt] * (1.0f / 255.0f);
    }
    if (!mask_) return;
    std::vector<float> unused(size_t(count) * 4);
    std::vector<float> m(count);
    mask_->Row(y, x, count, unused.data(), m.data());
    for (uint32_t i = 0; i < count; ++i) alpha[i] *= m[i];
}

}  // namespace stratafile
