// The one source that differs between the two builds: ALERTPANE_BUILD picks the form's design.
#include "msgbox/form_layout.h"

#ifndef ALERTPANE_BUILD
#error "ALERTPANE_BUILD must be 7 or 6"
#endif

namespace scalelink::msgbox {

const FormLayout& BuildLayout() {
#if ALERTPANE_BUILD == 6
  return kAlertpane6Layout;
#elif ALERTPANE_BUILD == 7
  return kAlertpane7Layout;
#else
#error "ALERTPANE_BUILD must be 7 or 6"
#endif
}

}  // namespace scalelink::msgbox
