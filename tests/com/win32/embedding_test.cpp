// What a form host asks of the control to place it: class information, the connection points,
// the fixed extent and the face it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "com_client.h"
#include "interface/type_library.h"

namespace scalelink::com::test {
namespace {

// The default source interface named by IProvideClassInfo2 must be the event dispinterface. The
// type info it hands back must describe a coclass whose GUID is the control's class identifier.
TEST(ClassInfo, NamesTheClassAndItsEventInterface) {
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  Ptr<IProvideClassInfo2> info;
  ASSERT_EQ(c->QueryInterface(IID_IProvideClassInfo2, info.OutVoid()), S_OK);
  GUID events{};
  ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
  EXPECT_TRUE(IsEqualGUID(events, DIID___ZelvorScaleOCX3));
  Ptr<ITypeInfo> coclass;
  ASSERT_EQ(info->GetClassInfo(coclass.Out()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, CLSID_ZelvorScaleOCX3));
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  // Every TYPEATTR obtained from GetTypeAttr goes back through ReleaseTypeAttr on the same type
  // info.
  coclass->ReleaseTypeAttr(attr);
}

TEST(ConnectionPoints, TheEventsAndPropertyNotificationsAreOffered) {
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  Ptr<IConnectionPointContainer> container;
  ASSERT_EQ(c->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
  Ptr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.Out()), S_OK);
  std::vector<IID> offered;
  IConnectionPoint* point = nullptr;
  // Next is asked for one point at a time with a null fetched count, so the loop ends on the first
  // result that is not S_OK, which happens when the enumeration is exhausted.
  while (points->Next(1, &point, nullptr) == S_OK) {
    IID iid;
    point->GetConnectionInterface(&iid);
    offered.push_back(iid);
    // Each point the enumerator hands out carries a reference, so each one is released once its
    // interface is read.
    point->Release();
  }
  // Both the count and the order are asserted: first the events, then property notifications.
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_TRUE(IsEqualIID(offered[0], DIID___ZelvorScaleOCX3));
  EXPECT_TRUE(IsEqualIID(offered[1], IID_IPropertyNotifySink));
  Ptr<IConnectionPoint> none;
  // IDispatch is refused as a connection interface even though the events are a dispatch
  // interface.
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, none.Out()), CONNECT_E_NOCONNECTION);
}

// A host that watches property changes hears of ConnectionType and Model by dispatch identifier.
class ChangeSink final : public StackObject<IPropertyNotifySink> {
 public:
  ChangeSink() : StackObject({IID_IPropertyNotifySink}) {}
  // Records identifiers in the order the notifications arrive, so the test can check both which
  // properties notify and in what sequence.
  HRESULT STDMETHODCALLTYPE OnChanged(DISPID id) override {
    changed.push_back(id);
    return S_OK;
  }
  // Never vetoes an edit.
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }
  std::vector<DISPID> changed;
};

TEST(ConnectionPoints, PropertyChangesReachANotifySink) {
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  Ptr<IConnectionPoint> point = ConnectionPointOf(c.get(), IID_IPropertyNotifySink);
  ASSERT_TRUE(point);
  ChangeSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  c->put_Model(Cedar);
  c->put_NetWork(VARIANT_TRUE);  // not notified
  c->put_ConnectionType(LAN);
  // The first identifier comes from put_Model and the second from put_ConnectionType, in the order
  // of the puts. The NetWork change between them adds nothing.
  const std::vector<DISPID> expected = {1745027074, 1745027078};
  EXPECT_EQ(sink.changed, expected);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // A cookie ends its connection once; reusing it finds no connection.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

// A sink that is only an IDispatch is taken for the events, whose interface is a dispatch
// interface, but refused for property notifications: called there, it would be called through the
// wrong table of methods.
class PlainDispatch final : public DispatchSink {
 public:
  // Answers only to IDispatch, not to the event dispinterface's IID or to IPropertyNotifySink.
  PlainDispatch() : DispatchSink({IID_IDispatch}) {}
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return S_OK;
  }
};

TEST(ConnectionPoints, APlainDispatchSinkIsTakenOnlyForTheEvents) {
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  PlainDispatch sink;
  DWORD cookie = 0;
  Ptr<IConnectionPoint> notify = ConnectionPointOf(c.get(), IID_IPropertyNotifySink);
  ASSERT_TRUE(notify);
  // Refused because the sink does not answer to IPropertyNotifySink.
  EXPECT_EQ(notify->Advise(&sink, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(c->put_Model(Cedar), S_OK);  // no sink to call through the wrong table
  Ptr<IConnectionPoint> events = ConnectionPointOf(c.get(), DIID___ZelvorScaleOCX3);
  ASSERT_TRUE(events);
  // The same cookie variable is reused; the events point accepts the sink because its interface is
  // a dispatch interface.
  ASSERT_EQ(events->Advise(&sink, &cookie), S_OK);
  EXPECT_EQ(events->Unadvise(cookie), S_OK);
}

// 1200 x 495 twips in HIMETRIC.
constexpr SIZEL kExtent{2117, 873};

TEST(Extent, StaysAtTheControlsOwnSize) {
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  Ptr<IOleObject> ole;
  ASSERT_EQ(c->QueryInterface(IID_IOleObject, ole.OutVoid()), S_OK);
  SIZEL size{};
  ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &size), S_OK);
  // 1200 twips is 1200 / 1440 = 0.8333 inch, and 0.8333 × 2540 HIMETRIC per inch = 2116.7, which
  // rounds to 2117. Likewise 495 twips gives 873.1, which rounds to 873.
  EXPECT_EQ(size.cx, kExtent.cx);
  EXPECT_EQ(size.cy, kExtent.cy);
  // The three requests are larger, smaller, and right width with wrong height. Each is refused,
  // and the extent reads back unchanged, so both dimensions have to match.
  for (SIZEL asked : {SIZEL{5000, 5000}, SIZEL{1, 1}, SIZEL{kExtent.cx, 100}}) {
    EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &asked), E_FAIL);
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(size.cx, kExtent.cx);
    EXPECT_EQ(size.cy, kExtent.cy);
  }
  SIZEL same = kExtent;
  // Only the control's own extent is accepted.
  EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &same), S_OK);
  Ptr<IViewObject2> view;
  ASSERT_EQ(c->QueryInterface(IID_IViewObject2, view.OutVoid()), S_OK);
  // The view's extent, asked for all content (lindex -1) with no target device, agrees with the
  // OLE extent.
  ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
  EXPECT_EQ(size.cx, kExtent.cx);
}

TEST(Face, IsDrawnIntoTheHostsDeviceContext) {
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  Ptr<IViewObject2> view;
  ASSERT_EQ(c->QueryInterface(IID_IViewObject2, view.OutVoid()), S_OK);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bmi{};
  // A negative height makes the DIB top-down. At 32 bits with BI_RGB, each pixel is one DWORD laid
  // out as 0x00RRGGBB, with row 0 at the top.
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), 120, -50, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  auto* pixels = static_cast<DWORD*>(bits);
  // Any pixel still holding this marker after Draw is one the face left unpainted.
  std::fill(pixels, pixels + 120 * 50, 0x00123456u);  // a colour the face does not use
  const RECTL bounds{0, 0, 120, 50};
  ASSERT_EQ(
      view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
      S_OK);
  // Flushes batched GDI work so the drawing is in the bits before they are read.
  GdiFlush();
  std::map<DWORD, int> colours;
  // Masks off the top byte so only the RGB value is counted.
  for (int i = 0; i < 120 * 50; ++i) ++colours[pixels[i] & 0xFFFFFF];
  // The bitmap is deselected first, because a bitmap still selected into a DC cannot be deleted.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  EXPECT_EQ(colours.count(0x123456), 0u) << "the whole face is painted";
  EXPECT_GE(colours.size(), 2u) << "a background and the brand word";
}

}  // namespace
}  // namespace scalelink::com::test
