#pragma once
// The DLL itself: where it lies (registration, its embedded type library) and its exports.
#include <windows.h>

#include <string>

namespace scalelink::com {

std::wstring ModulePath();

}  // namespace scalelink::com

namespace scalelink::com {

// The OLEMISC flags of the control, for the registry and IOleObject::GetMiscStatus.
DWORD MiscStatus();

}  // namespace scalelink::com
