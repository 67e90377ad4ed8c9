/*
 * Wraps the C++ control as a COM object. Create builds it and loads its type information before
 * handing out an interface. IDispatch::Invoke reorders the DISPPARAMS arguments into parameter
 * order, and CallMember converts them, calls the control, writes changed by-reference values back
 * and turns the control's runtime errors into EXCEPINFO or thread error information. Going the
 * other way, the control reaches the host through PropertyChanged and RaiseEvent, which walk the
 * sinks of the two connection points. dirty_ is set here by property writes and by notified
 * changes, and gServerReferences counts each live object.
 */
#include "com/scale_object.h"

#include <new>
#include <string>

#include "com/automation.h"
#include "com/module.h"
#include "control/dispatch.h"
#include "control/scale_control.h"
#include "platform/event_loop.h"

namespace scalelink::com {

std::atomic<long> gServerReferences{0};

namespace {

// A caller may set several DISPATCH flags at once, for example METHOD together with PROPERTYGET;
// both kinds are passed on and FindFunction picks the member. PUTREF is folded into a plain put.
unsigned InvokeKinds(WORD flags) {
  unsigned kinds = 0;
  if (flags & DISPATCH_METHOD) kinds |= control::kMethod;
  if (flags & DISPATCH_PROPERTYGET) kinds |= control::kPropertyGet;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) kinds |= control::kPropertyPut;
  return kinds;
}

// The object's name in error information, as hosts show it.
std::wstring SourceName() {
  const auto& lib = control::TypeLibrary();
  return Wide(std::string(lib.name) + "." + std::string(lib.coclass.name));
}

}  // namespace

ScaleObject::ScaleObject()
    : events_(*this, DIID___ZelvorScaleOCX3, true),
      propertyNotify_(*this, IID_IPropertyNotifySink, false) {
  control_ = std::make_unique<ZelvorScaleOCX3>(static_cast<platform::HostSite*>(this));
  ++gServerReferences;  // only once the control stands: a failed one is no object of the server
}

ScaleObject::~ScaleObject() {
  ReleaseInPlace();  // a host that let go without deactivating: the window goes with the object
  control_.reset();  // its sockets and timer go before the sinks that hear of them
  if (viewSink_) viewSink_->Release();
  if (adviseHolder_) adviseHolder_->Release();
  if (clientSite_) clientSite_->Release();
  if (typeInfo_) typeInfo_->Release();
  if (typeLib_) typeLib_->Release();
  --gServerReferences;
}

// The new object starts with one reference, a successful QueryInterface adds a second, and the
// Release below drops the first. On success the caller holds the only reference (1, then 2, then
// 1); on failure the count falls to 0 and the object is deleted.
HRESULT ScaleObject::Create(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ScaleObject* object = nullptr;
  try {
    object = new ScaleObject;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;  // the platform could not start (no sockets, no message window)
  }
  // This must come before QueryInterface: GetTypeInfo, GetIDsOfNames and Invoke all rely on
  // typeInfo_ being loaded.
  HRESULT hr = object->LoadTypeInfo();
  if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

HRESULT ScaleObject::LoadTypeInfo() {
  // Loads the type library embedded in this module from the module's own path, without registering
  // it.
  HRESULT hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &typeLib_);
  if (FAILED(hr)) return hr;
  return typeLib_->GetTypeInfoOfGuid(IID__ZelvorScaleOCX3, &typeInfo_);
}

HRESULT ScaleObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  void* found = nullptr;
  // Every IUnknown request returns the same pointer, so two IUnknowns taken from this object
  // compare equal.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID__ZelvorScaleOCX3)) {
    found = static_cast<_ZelvorScaleOCX3*>(this);
  } else if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2)) {
    found = static_cast<IProvideClassInfo2*>(this);
  } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
    found = static_cast<ISupportErrorInfo*>(this);
  } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
    found = static_cast<IConnectionPointContainer*>(this);
  } else if (IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IPersistStreamInit)) {
    found = static_cast<IPersistStreamInit*>(this);
  } else if (IsEqualIID(iid, IID_IPersistPropertyBag)) {
    found = static_cast<IPersistPropertyBag*>(this);
  } else if (IsEqualIID(iid, IID_IOleObject)) {
    found = static_cast<IOleObject*>(this);
  } else if (IsEqualIID(iid, IID_IOleControl)) {
    found = static_cast<IOleControl*>(this);
  } else if (IsEqualIID(iid, IID_IViewObject) || IsEqualIID(iid, IID_IViewObject2)) {
    found = static_cast<IViewObject2*>(this);
  } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceObject)) {
    // IOleWindow is answered through IOleInPlaceObject, which derives from it.
    found = static_cast<IOleInPlaceObject*>(this);
  } else if (IsEqualIID(iid, IID_IOleInPlaceActiveObject)) {
    found = static_cast<IOleInPlaceActiveObject*>(this);
  } else if (IsEqualIID(iid, IID_IQuickActivate)) {
    found = static_cast<IQuickActivate*>(this);
  }
  *out = found;
  if (!found) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG ScaleObject::AddRef() {
  return ++references_;
}

ULONG ScaleObject::Release() {
  // The decremented count is kept in a local because, once it reaches 0, the object's members no
  // longer exist.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT ScaleObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT ScaleObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  typeInfo_->AddRef();
  *info = typeInfo_;
  return S_OK;
}

HRESULT ScaleObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return DispGetIDsOfNames(typeInfo_, names, count, ids);
}

HRESULT ScaleObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  if (!params) return E_POINTER;
  // A put must carry exactly one named argument, DISPID_PROPERTYPUT; every other call must carry
  // none. So a put with cNamedArgs 1 passes, and a get with any named argument fails.
  const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  // The only named argument automation knows here is the new value of a property write.
  if (params->cNamedArgs > (put ? 1u : 0u) ||
      (put && (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))) {
    return DISP_E_NONAMEDARGS;
  }
  // DISPPARAMS holds the arguments last one first.
  std::vector<VARIANTARG> args(params->cArgs);
  // The VARIANT structs are copied bitwise, so by-reference arguments still point into the
  // caller's storage and WriteBack can reach it. With cArgs 3, args[0] comes from rgvarg[2].
  for (UINT i = 0; i < params->cArgs; ++i) args[i] = params->rgvarg[params->cArgs - 1 - i];
  VARIANT local;
  HRESULT hr = CallMember(id, flags, args.data(), params->cArgs, result ? result : &local,
                          exception, argError);
  // CallMember reports the argument's index in parameter order; this maps it back to rgvarg order.
  // With cArgs 3, parameter 0 becomes rgvarg index 2.
  if (argError && hr == DISP_E_TYPEMISMATCH) *argError = params->cArgs - 1 - *argError;
  if (!result) VariantClear(&local);
  return hr;
}

HRESULT ScaleObject::CallMember(DISPID id, WORD flags, VARIANTARG* args, UINT count,
                                VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  // The result is initialised first, so every failing return leaves it empty.
  VariantInit(result);
  // A host may let go of the control inside an event of this call: it goes once the call is over.
  AddRef();
  // Releases the extra reference on every way out, including the returns inside the catch blocks.
  struct Hold {
    ScaleObject& self;
    ~Hold() { self.Release(); }
  } hold{*this};
  const unsigned kinds = InvokeKinds(flags);
  const control::FuncDesc* f = control::FindFunction(id, kinds);
  if (!f) return DISP_E_MEMBERNOTFOUND;
  std::vector<Variant> values;
  HRESULT hr = S_OK;
  try {
    for (UINT i = 0; i < count; ++i) {
      // Records which argument is being converted, so a failing conversion can report its index.
      if (argError) *argError = i;
      // rawBytes is looked up only for arguments that have a declared parameter.
      values.push_back(FromAutomation(args[i], i < f->params.size() && f->params[i].rawBytes));
    }
    // Keeps the values as they were before the call, so changed by-reference values can be told
    // apart from unchanged ones.
    const std::vector<Variant> passed = values;
    const Variant value = control::Invoke(*control_, id, kinds, values);
    // Only a value the member changed goes back: the caller's variable keeps its own kind else.
    for (UINT i = 0; i < count; ++i) {
      // Both sides are compared in the parameter's declared type. A Long by-reference parameter
      // that receives an unchanged VT_I2 variable is therefore not written back, and the caller's
      // variable stays VT_I2.
      if (f->params[i].byRef && !(values[i] == control::ConvertTo(passed[i], f->params[i].type))) {
        WriteBack(args[i], values[i]);
      }
    }
    // Only writes through a property-put member mark the object as needing a save.
    if (f->kind == control::kPropertyPut) dirty_ = true;
    ToAutomation(value, *result);
    return S_OK;
  } catch (const control::RuntimeError& e) {
    hr = ErrorCode(e);
    // Codes that IsMemberException rejects go back to the caller as they are, with no error
    // information.
    if (!IsMemberException(hr)) return hr;
    const std::wstring source = SourceName();
    const std::wstring text = Wide(e.what());
    if (exception) {
      *exception = EXCEPINFO{};
      exception->bstrSource = SysAllocString(source.c_str());
      exception->bstrDescription = SysAllocString(text.c_str());
      exception->scode = hr;
      return DISP_E_EXCEPTION;
    }
    // With no EXCEPINFO to fill, the message is left as the thread's error information, tagged
    // with the interface for which InterfaceSupportsErrorInfo answers S_OK.
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      create->SetGUID(IID__ZelvorScaleOCX3);
      create->SetSource(const_cast<LPOLESTR>(source.c_str()));
      create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
      IErrorInfo* info = nullptr;
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
      }
      create->Release();
    }
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ScaleObject::GetClassInfo(ITypeInfo** info) {
  if (!info) return E_POINTER;
  return typeLib_->GetTypeInfoOfGuid(CLSID_ZelvorScaleOCX3, info);
}

HRESULT ScaleObject::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  // The only kind answered is the default source dispatch interface, which is the events
  // interface.
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *guid = DIID___ZelvorScaleOCX3;
  return S_OK;
}

HRESULT ScaleObject::InterfaceSupportsErrorInfo(REFIID iid) {
  return IsEqualIID(iid, IID__ZelvorScaleOCX3) ? S_OK : S_FALSE;
}

HRESULT ScaleObject::EnumConnectionPoints(IEnumConnectionPoints** out) {
  return EnumerateConnectionPoints({&events_, &propertyNotify_}, out);
}

HRESULT ScaleObject::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (ConnectionPoint* point : {&events_, &propertyNotify_}) {
    if (IsEqualIID(iid, point->Iid())) {
      // The caller receives its own reference to the connection point.
      point->AddRef();
      *out = point;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

void ScaleObject::PropertyChanged(std::string_view name) {
  // The control is marked dirty even when the property has no dispid to announce.
  dirty_ = true;
  const auto dispid = control::FindMember(name);
  if (!dispid) return;
  for (IUnknown* sink : propertyNotify_.Sinks()) {
    static_cast<IPropertyNotifySink*>(sink)->OnChanged(*dispid);
    // Each sink handed out by Sinks() is released once its notification returns.
    sink->Release();
  }
}

void ScaleObject::RaiseEvent(std::string_view name, const std::vector<Variant>& args) {
  const control::FuncDesc* event = control::FindEvent(name);
  // An unknown event, or one with the wrong number of arguments, is dropped silently.
  if (!event || args.size() != event->params.size()) return;
  // The values in the event's published types, last one first as DISPPARAMS wants them.
  std::vector<VARIANTARG> packed(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The values are converted to the event's declared types and stored in reverse: with two
    // arguments, args[0] goes to packed[1].
    ToAutomation(control::ConvertTo(args[i], event->params[i].type), packed[args.size() - 1 - i]);
  }
  DISPPARAMS params{packed.data(), nullptr, static_cast<UINT>(packed.size()), 0};
  // A handler may drop the host's last reference while the control is still announcing: the
  // object then goes at the next turn of the loop, after the announcement.
  AddRef();
  // The matching Release is posted to the event loop, so it runs after every sink has been called.
  platform::EventLoop::Current().Post([this] { Release(); });
  for (IUnknown* sink : events_.Sinks()) {
    // A failing handler does not stop the announcement: its result is not looked at.
    static_cast<IDispatch*>(sink)->Invoke(event->dispid, IID_NULL, LOCALE_USER_DEFAULT,
                                          DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    sink->Release();
  }
  // The packed values are cleared only after every sink has been called, because all the sinks
  // share them.
  for (auto& v : packed) VariantClear(&v);
}

}  // namespace scalelink::com
