// The identifiers of this build's generated header, defined once for the DLL.
#include <initguid.h>

#include "dllorvanta.h"
