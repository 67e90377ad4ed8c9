#include "msgbox/image_list.h"

namespace scalelink::msgbox {

// icons.qrc gives every picture its 1-based position as alias, so the list order lives there.
QString IconResource(std::int32_t index) {
  return QStringLiteral(":/msgbox/icons/%1.svg").arg(index);
}

}  // namespace scalelink::msgbox
