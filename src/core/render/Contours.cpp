#include "Contours.h"

#include <algorithm>

namespace stratafile {

double ApplyContour(const Contour& contour, double unit) {
    const auto& p = contour.points;
    if (p.size() < 2) return unit;
    const double x = std::clamp(unit, 0.0, 1.0) * 255;
    if (x <= p.front().in) return p.front().out / 255;
    for (size_t i = 1; i < p.size(); ++i) {
        if (x > p[i].in) continue;
        const double span = p[i].in - p[i - 1].in;
        const double t = span > 0 ? (x - p[i - 1].in) / span : 1;
        return (p[i - 1].out + t * (p[i].out - p[i - 1].out)) / 255;
    }
    return p.back().out / 255;
}

}  // namespace stratafile
