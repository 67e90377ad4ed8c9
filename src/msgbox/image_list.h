// imgList: the 46 icon pictures, in msgIcon order, as SVG resources drawn on a 32 x 32 grid.
#pragma once

#include <QString>
#include <cstdint>

namespace scalelink::msgbox {

// The resource of picture `index` (1 to kIconCount).
QString IconResource(std::int32_t index);

}  // namespace scalelink::msgbox
