#pragma once
// An outgoing interface of the control: the sinks hosts advise, called in the order advised.
// Owned by the control object, whose lifetime it shares (AddRef/Release go to the container).
#include <windows.h>

#include <ocidl.h>

#include <utility>
#include <vector>

namespace scalelink::com {

class ConnectionPoint final : public IConnectionPoint {
 public:
  // dispinterface: the outgoing interface is a dispatch interface, which hosts implement as a
  // plain IDispatch; any other interface must be implemented as itself.
  ConnectionPoint(IConnectionPointContainer& container, REFIID iid, bool dispinterface)
      : container_(container), iid_(iid), dispinterface_(dispinterface) {}
  ~ConnectionPoint();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return container_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return container_.Release(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override;

  REFIID Iid() const { return iid_; }
  // The sinks at this moment, each with a reference the caller releases: a sink may unadvise
  // while it is being called.
  std::vector<IUnknown*> Sinks() const;

 private:
  IConnectionPointContainer& container_;
  IID iid_;
  bool dispinterface_;
  DWORD nextCookie_ = 1;
  std::vector<std::pair<DWORD, IUnknown*>> sinks_;
};

// IEnumConnectionPoints over a fixed list.
HRESULT EnumerateConnectionPoints(std::vector<IConnectionPoint*> points,
                                  IEnumConnectionPoints** out);

}  // namespace scalelink::com
