/*
 * Tests the error object on its own and then the per-thread slot that carries it between
 * SetErrorInfo and GetErrorInfo. Ownership is checked through the counts that AddRef returns, so
 * the expected numbers depend on exactly which pointers are alive at that line. Output variables
 * often start with a value the call should not leave, which shows that it wrote them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com_ptr.h"

namespace {

// `create` drops its reference on return, so the result holds the object's only one. The counts
// expected in the tests build on this.
ComPtr<IErrorInfo> MakeError(const char16_t* description) {
  ComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(create.Receive()), S_OK);
  // The parameter's type is a writable pointer, but the object just copies the text, so casting
  // away const is harmless.
  EXPECT_EQ(create->SetDescription(const_cast<LPOLESTR>(description)), S_OK);
  ComPtr<IErrorInfo> info;
  EXPECT_EQ(create.QueryInterface(&info), S_OK);
  return info;
}

// The bogus start value shows that a null result was really written. Null becomes "<null>" so that
// it differs from an empty text; SysFreeString accepts null.
OleString Description(IErrorInfo* info) {
  BSTR text = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  OleString result = text == nullptr ? u"<null>" : OleString(text, SysStringLen(text));
  SysFreeString(text);
  return result;
}

TEST(ErrorObjectTest, HoldsWhatWasSet) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.Receive()), S_OK);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create.QueryInterface(&info), S_OK);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(create.QueryInterface(&unknown), S_OK);
  ComPtr<ISupportErrorInfo> other;
  EXPECT_EQ(create.QueryInterface(&other), E_NOINTERFACE);
  EXPECT_FALSE(other);

  EXPECT_EQ(Description(info.get()), u"<null>");  // never set
  ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"Tank 3 offline")), S_OK);
  EXPECT_EQ(Description(info.get()), u"Tank 3 offline");
  ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"")), S_OK);
  EXPECT_EQ(Description(info.get()), u"");  // empty, not null
  ASSERT_EQ(create->SetDescription(nullptr), S_OK);
  EXPECT_EQ(Description(info.get()), u"<null>");

  ASSERT_EQ(create->SetGUID(IID_IErrorInfo), S_OK);
  ASSERT_EQ(create->SetHelpContext(42), S_OK);
  GUID guid;
  DWORD context;
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, IID_IErrorInfo);
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 42u);
}

TEST(ErrorObjectTest, CountsReferences) {
  ComPtr<IErrorInfo> info = MakeError(u"x");
  EXPECT_EQ(info->AddRef(), 2u);
  EXPECT_EQ(info->Release(), 1u);
}

TEST(ThreadErrorTest, GetErrorInfoHandsOverAndEmpties) {
  // Not null at first, so the null expected below has to come from the call.
  IErrorInfo* taken = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
  EXPECT_EQ(taken, nullptr);

  ComPtr<IErrorInfo> info = MakeError(u"first");
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
  EXPECT_EQ(info->AddRef(), 3u);  // ours, the slot's, this one
  info->Release();
  // The temporary pointer releases its reference at the end of the statement, which leaves the
  // slot as the sole owner of "second".
  ASSERT_EQ(SetErrorInfo(0, MakeError(u"second").get()), S_OK);  // replaces, releases "first"
  // Ours and this one: the slot's reference to "first" is gone.
  EXPECT_EQ(info->AddRef(), 2u);
  info->Release();

  ComPtr<IErrorInfo> got;
  ASSERT_EQ(GetErrorInfo(0, got.Receive()), S_OK);
  EXPECT_EQ(Description(got.get()), u"second");
  EXPECT_EQ(got->AddRef(), 2u) << "the slot's reference was handed over, none added";
  got->Release();
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);

  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);  // clears
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
  // A reserved argument other than 0 is refused before the slot is touched.
  EXPECT_EQ(SetErrorInfo(1, info.get()), E_INVALIDARG);
}

TEST(ThreadErrorTest, EachThreadHasItsOwn) {
  ComPtr<IErrorInfo> mine = MakeError(u"main");
  ASSERT_EQ(SetErrorInfo(0, mine.get()), S_OK);
  HRESULT other_before = S_OK;
  std::thread other([&] {
    IErrorInfo* taken = nullptr;
    // The main thread's slot is already filled, yet this thread must find its own empty.
    other_before = GetErrorInfo(0, &taken);
    // Left in the slot: the thread's end releases it.
    SetErrorInfo(0, MakeError(u"other").get());
  });
  // Joining makes `other_before` readable here and waits until the thread's slot has been
  // destroyed.
  other.join();
  EXPECT_EQ(other_before, S_FALSE);
  ComPtr<IErrorInfo> got;
  ASSERT_EQ(GetErrorInfo(0, got.Receive()), S_OK);
  EXPECT_EQ(Description(got.get()), u"main");
}

TEST(ThreadErrorTest, TheLastUninitialisationReleasesIt) {
  ComPtr<IErrorInfo> info = MakeError(u"x");
  // The test's one initialisation, so the CoUninitialize below is the last and has to empty the
  // slot.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
  CoUninitialize();
  // `info` and this AddRef make 2; a reference still held by the slot would make it 3.
  EXPECT_EQ(info->AddRef(), 2u);
  info->Release();
  IErrorInfo* taken = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
}

}  // namespace
