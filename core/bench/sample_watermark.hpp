#pragma once
// The watermark the marking benches draw: a turned word, see-through.
#include "watermark.hpp"

namespace tavobench {

inline tavocore::watermark::Watermark sample_watermark() {
    tavocore::watermark::Watermark mark;
    mark.text = "CONFIDENTIAL";
    mark.color = {0.8f, 0.1f, 0.1f};
    mark.opacity = 0.3f;
    mark.angle = 45;
    mark.size = 0.8f;
    return mark;
}

}  // namespace tavobench
