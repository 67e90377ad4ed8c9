// The GUIDs of the generated header, defined once for the DLL.
#include <initguid.h>

#include "trelun2.h"
