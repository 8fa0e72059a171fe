#pragma once
// The render of a document's layers: what PSDImage::Render forwards to.

#include "stratafile/PSDImage.h"

namespace stratafile {

RenderResult RenderDocument(const PSDImage& document, const RenderRequest& request, TargetSink& sink);

}  // namespace stratafile
