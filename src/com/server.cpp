// The in-process server: class factory, the four exports regsvr32 and COM look for, and the
// registry entries that let hosts find the control by its ProgID and its type library.
#include <windows.h>

#include <ole2.h>

#include <atomic>
#include <string>

#include "com/automation.h"
#include "com/module.h"
#include "com/scale_object.h"
#include "interface/type_library.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace scalelink::com {

namespace {

// Set once a control was created: its thread keeps a message window whose procedure lives in
// this DLL, so the DLL must stay loaded.
std::atomic<bool> gControlCreated{false};

class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // One factory for the life of the DLL; hosts keep the server alive with LockServer.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out) *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    gControlCreated = true;
    return ScaleObject::Create(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? ++gServerReferences : --gServerReferences;
    return S_OK;
  }
};

ClassFactory gFactory;

std::wstring GuidText(scalelink::control::Guid guid) {
  return Wide(guid.text);
}

HRESULT SetKey(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return HRESULT_FROM_WIN32(rc);
}

struct Names {
  std::wstring clsidKey, progId, userType, libId, version;
};

Names RegistryNames() {
  const auto& lib = scalelink::control::TypeLibrary();
  Names n;
  n.clsidKey = L"CLSID\\" + GuidText(lib.coclass.guid);
  n.progId = Wide(std::string(lib.name) + "." + std::string(lib.coclass.name));
  n.userType = Wide(std::string(lib.coclass.name) + " Control");
  n.libId = GuidText(lib.guid);
  n.version = std::to_wstring(lib.majorVersion) + L"." + std::to_wstring(lib.minorVersion);
  return n;
}

HRESULT Register() {
  const Names n = RegistryNames();
  const std::wstring path = ModulePath();
  const std::pair<std::wstring, std::pair<const wchar_t*, std::wstring>> values[] = {
      {n.clsidKey, {nullptr, n.userType}},
      {n.clsidKey + L"\\InprocServer32", {nullptr, path}},
      {n.clsidKey + L"\\InprocServer32", {L"ThreadingModel", L"Apartment"}},
      {n.clsidKey + L"\\ProgID", {nullptr, n.progId}},
      {n.clsidKey + L"\\Control", {nullptr, L""}},
      {n.clsidKey + L"\\TypeLib", {nullptr, n.libId}},
      {n.clsidKey + L"\\Version", {nullptr, n.version}},
      {n.clsidKey + L"\\MiscStatus", {nullptr, L"0"}},
      {n.clsidKey + L"\\MiscStatus\\1", {nullptr, std::to_wstring(MiscStatus())}},
      {n.progId, {nullptr, n.userType}},
      {n.progId + L"\\CLSID", {nullptr, GuidText(scalelink::control::TypeLibrary().coclass.guid)}},
  };
  for (const auto& [key, value] : values) {
    if (HRESULT hr = SetKey(key, value.first, value.second); FAILED(hr)) return hr;
  }
  ITypeLib* typeLib = nullptr;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &typeLib);
  if (FAILED(hr)) return hr;
  hr = RegisterTypeLib(typeLib, const_cast<wchar_t*>(path.c_str()), nullptr);
  typeLib->Release();
  return hr;
}

// Whether the other architecture's build of the control is registered: its class lives in the
// other registry view, while the ProgID is one key that both views share. (On a 32-bit system
// the flag is ignored and this looks at this build's own class, deleted by then.)
bool OtherBuildRegistered(const Names& n) {
  constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  const std::wstring path = L"Software\\Classes\\" + n.clsidKey + L"\\InprocServer32";
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | kOtherView, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

HRESULT Unregister() {
  const Names n = RegistryNames();
  const auto& lib = scalelink::control::TypeLibrary();
  const LONG a = RegDeleteTreeW(HKEY_CLASSES_ROOT, n.clsidKey.c_str());
  // The shared ProgID stays while the other build still answers to it.
  const LONG b =
      OtherBuildRegistered(n) ? ERROR_SUCCESS : RegDeleteTreeW(HKEY_CLASSES_ROOT, n.progId.c_str());
  // Only this build's registration of the library: the other architecture's stays.
  constexpr SYSKIND kSystem = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
  UnRegisterTypeLib(LIBID_TRELUN2, lib.majorVersion, lib.minorVersion, lib.lcid, kSystem);
  for (LONG rc : {a, b}) {
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(rc);
  }
  return S_OK;
}

}  // namespace

HINSTANCE ModuleHandle() {
  return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetModuleFileNameW(ModuleHandle(), path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace scalelink::com

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_ZelvorScaleOCX3)) return CLASS_E_CLASSNOTAVAILABLE;
  return scalelink::com::gFactory.QueryInterface(iid, out);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  using namespace scalelink::com;
  return gServerReferences == 0 && !gControlCreated ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
  return scalelink::com::Register();
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return scalelink::com::Unregister();
}

}  // extern "C"
