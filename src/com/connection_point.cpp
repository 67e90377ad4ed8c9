/*
 * Keeps the sinks that hosts advise on one outgoing interface and hands out counted snapshots of
 * them for firing events. It also enumerates a fixed list of connection points. Each sink is held
 * through the reference its QueryInterface returned in Advise. That reference is dropped on
 * Unadvise or when the point is destroyed.
 */
#include "com/connection_point.h"

#include <olectl.h>

#include <atomic>

namespace scalelink::com {

ConnectionPoint::~ConnectionPoint() {
  // Drops the reference Advise took for each sink still connected.
  for (auto& [cookie, sink] : sinks_) sink->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = &container_;
  container_.AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  IUnknown* typed = nullptr;
  // The IDispatch fallback is tried only for a dispatch interface, and only after the sink turns
  // down the exact interface. In either case typed holds the reference the successful query
  // returned.
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&typed))) &&
      (!dispinterface_ ||
       FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&typed))))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  *cookie = nextCookie_++;
  sinks_.emplace_back(*cookie, typed);
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == cookie) {
      IUnknown* sink = it->second;
      // The entry is erased before Release, so the list no longer holds the sink if its release
      // re-enters this point.
      sinks_.erase(it);
      sink->Release();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

std::vector<IUnknown*> ConnectionPoint::Sinks() const {
  std::vector<IUnknown*> sinks;
  for (const auto& [cookie, sink] : sinks_) {
    // Each sink gets an extra reference for the caller. A sink that unadvises while it is being
    // called is then still alive until the caller releases it.
    sink->AddRef();
    sinks.push_back(sink);
  }
  return sinks;
}

namespace {

// Holds its own reference to each point for as long as it lives. next_ is the cursor into the
// list.
class PointEnumerator final : public IEnumConnectionPoints {
 public:
  PointEnumerator(std::vector<IConnectionPoint*> points, std::size_t next)
      : points_(std::move(points)), next_(next) {
    for (auto* p : points_) p->AddRef();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumConnectionPoints)) {
      *out = static_cast<IEnumConnectionPoints*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
    // Under the enumerator rules, fetched may be omitted only when a single element is asked for.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && next_ < points_.size(); ++n, ++next_) {
      out[n] = points_[next_];
      out[n]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const std::size_t left = points_.size() - next_;
    // Skip is clamped at the end of the list. For example, with 3 points and next_ at 1, Skip(5)
    // sets next_ to 3 and returns S_FALSE.
    next_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    *out = new PointEnumerator(points_, next_);
    return S_OK;
  }

 private:
  ~PointEnumerator() {
    for (auto* p : points_) p->Release();
  }
  // The count starts at 1: that first reference belongs to whoever created the enumerator.
  std::atomic<ULONG> references_{1};
  std::vector<IConnectionPoint*> points_;
  std::size_t next_;
};

}  // namespace

HRESULT EnumerateConnectionPoints(std::vector<IConnectionPoint*> points,
                                  IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = new PointEnumerator(std::move(points), 0);
  return S_OK;
}

}  // namespace scalelink::com
