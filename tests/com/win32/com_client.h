#pragma once
// What the COM client tests share: the control created by its ProgID as a registered host would,
// automation values that clean up after themselves, and a message wait with a deadline.
#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "trelun2.h"

namespace scalelink::com::test {

inline constexpr wchar_t kProgId[] = L"TRELUN2.ZelvorScaleOCX3";

// Run-time errors 9 and 5 of a member, as the control facility's codes.
inline constexpr HRESULT kSubscriptOutOfRange = static_cast<HRESULT>(0x800A0009);
inline constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x800A0005);

// A COM interface pointer that releases itself.
template <class I>
class Ptr {
 public:
  Ptr() = default;
  ~Ptr() { Reset(); }
  Ptr(Ptr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  I** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  I* operator->() const { return p_; }
  I* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  I* p_ = nullptr;
};

// A VARIANT that clears itself.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  Var(const Var& other) {
    VariantInit(&v);
    VariantCopy(&v, const_cast<VARIANT*>(&other.v));
  }
  Var& operator=(const Var&) = delete;
  static Var Text(const wchar_t* text);
  static Var Of(VARTYPE vt, double value);  // a number of that kind
};

// A host's object of the test (a sink, a property bag) that lives on the test's stack.
template <class I>
class StackObject : public I {
 public:
  explicit StackObject(std::vector<IID> iids) : iids_(std::move(iids)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const IID& i : iids_) known = known || IsEqualIID(iid, i);
    *out = known ? static_cast<I*>(this) : nullptr;
    return known ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

 private:
  std::vector<IID> iids_;
};

// A host's dispatch sink without type information: Invoke is all a sink of its own adds.
class DispatchSink : public StackObject<IDispatch> {
 public:
  using StackObject::StackObject;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }

 protected:
  // An event's arguments in parameter order: DISPPARAMS holds them last one first.
  static std::vector<Var> ArgumentsInOrder(const DISPPARAMS& params) {
    std::vector<Var> args(params.cArgs);
    for (UINT i = 0; i < params.cArgs; ++i) {
      VariantCopy(&args[i].v, &params.rgvarg[params.cArgs - 1 - i]);
    }
    return args;
  }
};

// The control, created by ProgID; fails the test when that does not work.
Ptr<_ZelvorScaleOCX3> CreateControl();

// The control's connection point for iid.
Ptr<IConnectionPoint> ConnectionPointOf(IUnknown* control, REFIID iid);

// Lets the thread's messages run until done() or the deadline; returns done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// A value as text with its kind, for comparisons and failure messages: "VT_I2 1".
std::string Describe(const VARIANT& v);

// Calls a member by dispatch identifier through IDispatch::Invoke (args in parameter order).
// A member's own failure comes back as its scode, like the vtable's HRESULT.
HRESULT InvokeById(IDispatch* d, DISPID id, WORD flags, VARIANTARG* args, UINT count,
                   VARIANT* result);

}  // namespace scalelink::com::test
