#pragma once
// A checked layer load: what PSDImage::PlanLayer gives.

#include "decode/LoadPlan.h"
#include "stratafile/Load.h"

namespace stratafile {

struct LayerPlan {
    TargetShape shape;
    LoadPlan plan;
};

}  // namespace stratafile
