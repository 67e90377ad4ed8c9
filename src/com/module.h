#pragma once
// The DLL itself: where it lies (registration, its embedded type library) and what it registers.
#include <windows.h>

#include <string>

namespace scalelink::com {

std::wstring ModulePath();
HINSTANCE ModuleHandle();

// The OLEMISC flags of the control, for the registry and IOleObject::GetMiscStatus.
DWORD MiscStatus();

}  // namespace scalelink::com
