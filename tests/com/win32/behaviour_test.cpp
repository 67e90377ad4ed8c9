// What a host sees at the edges of the interface: by-reference arguments, run-time errors and
// their error information, names matched as automation matches them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_client.h"
#include "interface/type_library.h"

namespace scalelink::com::test {
namespace {

// Looks up a member's dispatch identifier by its exact, case-sensitive name in the type library
// description; a name that is not there fails the current test but still returns 0, so the caller
// carries on.
DISPID Id(const char* name) {
  for (const auto& f : control::TypeLibrary().dispatch.functions) {
    if (f.name == name) return f.dispid;
  }
  ADD_FAILURE() << name;
  return 0;
}

struct PortCase {
  int written;
  int expected;  // in the property and in the caller's variable
};

class CommPortByReference : public ::testing::TestWithParam<PortCase> {};

TEST_P(CommPortByReference, TheCallersVariableReadsWhatTheControlKept) {
  const PortCase c = GetParam();
  {
    SCOPED_TRACE("vtable");
    Ptr<_ZelvorScaleOCX3> control = CreateControl();
    // The written number is cast straight to the enumeration, so 7, 0 and -3 reach the control
    // unchanged; put_CommPort takes the caller's variable by pointer, and the control writes back
    // the port it kept.
    ComEnum port = static_cast<ComEnum>(c.written);
    ASSERT_EQ(control->put_CommPort(&port), S_OK);
    // For PortCase{7, 1} the caller's variable reads 1 after the call, not 7.
    EXPECT_EQ(port, c.expected);
    ComEnum now{};
    control->get_CommPort(&now);
    EXPECT_EQ(now, c.expected);
  }
  // A script host passes its variable as a reference to a Variant; a typed host as a typed one.
  for (VARTYPE kind : {VT_I2, VT_I4}) {
    SCOPED_TRACE("dispatch, variable of vt " + std::to_string(kind));
    Ptr<_ZelvorScaleOCX3> control = CreateControl();
    // One variable serves both passes, so the typed pass starts from what the untyped pass left,
    // which is c.expected rather than c.written.
    Var variable = Var::Of(kind, c.written);
    for (bool typed : {false, true}) {
      VARIANTARG arg;
      arg.vt = typed ? VT_BYREF | kind : VT_BYREF | VT_VARIANT;
      // A typed reference points at the value union (bVal is its first byte, shared by every
      // member), where a VT_BYREF|VT_I2 or VT_BYREF|VT_I4 reference expects its number; the
      // untyped one points at the whole VARIANT, so the control may also change its kind.
      arg.byref = typed ? static_cast<void*>(&variable.v.bVal) : &variable.v;
      ASSERT_EQ(InvokeById(control.get(), Id("CommPort"), DISPATCH_PROPERTYPUT, &arg, 1, nullptr),
                S_OK);
      Var expected = Var::Of(VT_I4, c.expected);
      // VarCmp compares by value across kinds, so an I2 variable holding 1 equals the I4 1; the
      // variable's kind is not checked here.
      EXPECT_EQ(VarCmp(&variable.v, &expected.v, 0, 0), static_cast<HRESULT>(VARCMP_EQ))
          << Describe(variable.v);
      Var now;
      ASSERT_EQ(InvokeById(control.get(), Id("CommPort"), DISPATCH_PROPERTYGET, nullptr, 0, &now.v),
                S_OK);
      // Describe includes the kind, so the property must read back as VT_I4 with the expected
      // number.
      EXPECT_EQ(Describe(now.v), Describe(expected.v));
    }
  }
}

// Ports 7, 0 and -3 are expected to come back as 1, while 3 and 4 are kept as written.
INSTANTIATE_TEST_SUITE_P(Ports, CommPortByReference,
                         ::testing::Values(PortCase{7, 1}, PortCase{0, 1}, PortCase{-3, 1},
                                           PortCase{3, 3}, PortCase{4, 4}));

// The control never changes ChangeDivisionAcc: the host's variable keeps its value and its kind.
TEST(WriteAccessCode, LeavesTheByReferenceVariantAsTheHostHadIt) {
  Ptr<_ZelvorScaleOCX3> control = CreateControl();
  Var division = Var::Of(VT_DATE, 1);
  Var clock = Var::Of(VT_I2, 1);
  VARIANT_BOOL ok = VARIANT_TRUE;
  // The vtable entry gets the date Variant by pointer; afterwards its kind and value must still
  // read as VT_DATE 1.
  ASSERT_EQ(control->WriteAccessCode(1, 1, 1, 1, clock.v, &division.v,
                                     Var::Text(L"127.0.0.9").v.bstrVal, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);  // no transport chosen
  EXPECT_EQ(Describe(division.v), Describe(Var::Of(VT_DATE, 1).v));

  Var ip = Var::Text(L"127.0.0.9");
  // Seven arguments in parameter order: four bytes, the clock by value, the division as a
  // reference to the host's own VARIANT, and the address text.
  std::vector<VARIANTARG> args(7);
  // Each temporary is destroyed after its copy is taken, which leaves a byte value that needs no
  // clearing; args[6] shares the string that ip owns and clears at the end.
  for (int i = 0; i < 4; ++i) args[i] = Var::Of(VT_UI1, 1).v;
  args[4] = clock.v;
  args[5].vt = VT_BYREF | VT_VARIANT;
  args[5].pvarVal = &division.v;
  args[6] = ip.v;
  Var result;
  ASSERT_EQ(
      InvokeById(control.get(), Id("WriteAccessCode"), DISPATCH_METHOD, args.data(), 7, &result.v),
      S_OK);
  EXPECT_EQ(Describe(division.v), Describe(Var::Of(VT_DATE, 1).v));
}

// One row: a label for the trace, the member's identifier, the invoke flags, the arguments in
// parameter order and the HRESULT InvokeById must return.
struct FailureCase {
  const char* what;
  DISPID id;
  WORD flags;
  std::vector<Var> args;
  HRESULT expected;
};

TEST(Invoke, FailuresComeBackAsAutomationHostsKnowThem) {
  // Out-of-range indexes come back as run-time error 9, 300 cannot be converted into a byte
  // parameter, and writing a read-only property is reported as a member that does not exist.
  const std::vector<FailureCase> cases = {
      {"Answer(0)", Id("Answer"), DISPATCH_METHOD, {Var::Of(VT_UI1, 0)}, kSubscriptOutOfRange},
      {"SaleAnswer(151)",
       Id("SaleAnswer"),
       DISPATCH_METHOD,
       {Var::Of(VT_I2, 151)},
       kSubscriptOutOfRange},
      {"Answer(300) overflows a byte",
       Id("Answer"),
       DISPATCH_METHOD,
       {Var::Of(VT_I4, 300)},
       DISP_E_OVERFLOW},
      {"unknown identifier", 12345, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {"ReadWeight without its argument",
       Id("ReadWeight"),
       DISPATCH_METHOD,
       {},
       DISP_E_PARAMNOTOPTIONAL},
      {"ReadWeight with two",
       Id("ReadWeight"),
       DISPATCH_METHOD,
       {Var::Text(L"1"), Var::Text(L"2")},
       DISP_E_BADPARAMCOUNT},
      {"writing the read-only ErrNumber",
       Id("ErrNumber"),
       DISPATCH_PROPERTYPUT,
       {Var::Of(VT_UI1, 1)},
       DISP_E_MEMBERNOTFOUND},
      {"Model from text",
       Id("Model"),
       DISPATCH_PROPERTYPUT,
       {Var::Text(L"abc")},
       DISP_E_TYPEMISMATCH},
      {"frame text with a character that is no byte",
       Id("Convert"),
       DISPATCH_METHOD,
       {Var::Text(L"\x0100")},
       kInvalidCall},
  };
  // Every case runs, in table order, against this one control.
  Ptr<_ZelvorScaleOCX3> control = CreateControl();
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<VARIANTARG> args;
    // Shallow copies: the Vars in c own the values and live until this iteration ends.
    for (auto& a : c.args) args.push_back(a.v);
    Var result;
    EXPECT_EQ(InvokeById(control.get(), c.id, c.flags, args.data(), static_cast<UINT>(args.size()),
                         &result.v),
              c.expected);
  }
}

TEST(Vtable, AMembersFailureLeavesItsErrorInformation) {
  Ptr<_ZelvorScaleOCX3> control = CreateControl();
  Ptr<ISupportErrorInfo> support;
  // Without this interface, and S_OK for the dual interface's IID, a host would not look for error
  // information after a member fails.
  ASSERT_EQ(control->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID__ZelvorScaleOCX3), S_OK);
  Var slot;
  EXPECT_EQ(control->Answer(0, &slot.v), kSubscriptOutOfRange);
  Ptr<IErrorInfo> info;
  // GetErrorInfo takes the thread's error object, which the failing Answer call left, and clears
  // it, so it has to come right after that call.
  ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
  BSTR text = nullptr, source = nullptr;
  info->GetDescription(&text);
  info->GetSource(&source);
  EXPECT_STREQ(text, L"Subscript out of range");
  EXPECT_STREQ(source, kProgId);
  SysFreeString(text);
  SysFreeString(source);
}

TEST(GetIDsOfNames, MatchesMembersAndParametersWithoutRegardToCase) {
  Ptr<_ZelvorScaleOCX3> control = CreateControl();
  // Matching ignores case: the member name is all lower case, and the other two are parameter
  // names of that member, which come back as the positional identifiers 1 and 2.
  const wchar_t* names[] = {L"writepavilionnumber", L"PAVILIONNO", L"IPStr"};
  DISPID ids[3] = {};
  ASSERT_EQ(control->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names), 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], Id("WritePavilionNumber"));
  EXPECT_EQ(ids[1], 1);  // parameters by position
  EXPECT_EQ(ids[2], 2);
  // A name that only extends a member's name must not match it.
  const wchar_t* unknown[] = {L"ReadWeights"};
  EXPECT_EQ(control->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(unknown), 1, 0, ids),
            DISP_E_UNKNOWNNAME);
}

}  // namespace
}  // namespace scalelink::com::test
