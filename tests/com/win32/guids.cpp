// The GUIDs of the generated header, defined once for the client.
#include <initguid.h>

#include "trelun2.h"
