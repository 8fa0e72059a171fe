#pragma once
// A Lab document composes in Lab, as Photoshop composes it: its layers' and
// styles' L, a and b values blend on the canvas, and the composed canvas is
// shown in sRGB at the end.

#include "Canvas.h"

namespace stratafile {

// The Lab values within `drawn` as sRGB; with `flatten`, over Lab's white
// first (alpha then full), as a target without transparency shows them.
void ShowLabCanvas(Canvas& canvas, const Extent& drawn, bool flatten, unsigned threads);

}  // namespace stratafile
