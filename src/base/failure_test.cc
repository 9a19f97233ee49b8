/*
 * Checks how a failed status turns into one error line: trimming a message text, sorting statuses
 * into transport failures and server answers, choosing a fallback text, and deciding whether the
 * thread's error object travels along. The first tests call the helpers directly with tables of
 * cases. The ErrorLineTest ones raise or build a Failure, catch a raised one in Caught and compare
 * the bytes that ErrorLine reads back from a temporary file. They share gOperationLabel and the
 * thread's error object, so the fixture sets the label before each test and empties the thread
 * after it.
 */
#include "base/failure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/output_stream.h"
#include "base/test_stream_file.h"
#include "opc/opc_da.h"
#include "platform/com_object.h"

namespace {

struct TrimCase {
  const char* text;
  const char* trimmed;
};

TEST(FailureTest, MessageTextLosesOnlyItsFinalLineEnd) {
  // A CR goes only when an LF was cut after it, so "Invalid pointer\r" keeps its CR. The LF of
  // "\r\n" is not the whole text, so it goes and the CR follows; a lone "\n" is the exception and
  // stays.
  const TrimCase cases[] = {
      {"Invalid pointer\r\n", "Invalid pointer"},
      {"Invalid pointer\n", "Invalid pointer"},
      {"Invalid pointer\r", "Invalid pointer\r"},
      {"\n", "\n"},
      {"\r\n", ""},
      {"x\n", "x"},
      {"Two\r\nlines \r\n", "Two\r\nlines "},
      {"No line end ", "No line end "},
      {"", ""},
  };
  for (const TrimCase& c : cases) {
    // Trimming works in place, so each case gets a writable copy. The string's own length does not
    // follow the cut, hence the comparison through c_str(), which ends at the new NUL.
    std::string text = c.text;
    TrimMessageText(&text[0]);
    EXPECT_STREQ(text.c_str(), c.trimmed) << '"' << c.text << '"';
  }
}

TEST(FailureTest, TransitFailuresAreTheTransportsNotTheServersAnswer) {
  // Kept unsigned and cast at the call: a braced list refuses to narrow values above 0x7FFFFFFF to
  // the signed HRESULT.
  const std::uint32_t transit[] = {
      0x8007000E,                                                  // E_OUTOFMEMORY
      0x80010000, 0x80010108, 0x8001010A, 0x8001011F, 0x8001FFFF,  // facility RPC, both ends
      0x800706A4, 0x800706BA, 0x800706BE, 0x800707CF,              // Win32 RPC errors
      0x800401FD,                                                  // CO_E_OBJNOTCONNECTED
  };
  // 0x00010108 is 0x80010108 without the failure bit, and 0xC001010A differs from 0x8001010A in
  // one high bit. A test of the facility field alone would take both for transport failures.
  const std::uint32_t answers[] = {
      0x00000000, 0x00000001, 0x00010108,  // successes, one of facility RPC
      0x80004005, 0x80004001, 0x80070057, 0x80070005, 0x8000000C,
      0xC0040007, 0xC0040203,                          // the server's own refusals
      0x8000FFFF, 0x80020000, 0x800706A3, 0x800707D0,  // just outside the ranges
      0x800401FC, 0x800401FE, 0x8007000D, 0x8007000F, 0xC001010A,
  };
  for (const std::uint32_t status : transit) {
    EXPECT_TRUE(IsTransitFailure(static_cast<HRESULT>(status))) << std::hex << status;
  }
  for (const std::uint32_t status : answers) {
    EXPECT_FALSE(IsTransitFailure(static_cast<HRESULT>(status))) << std::hex << status;
  }
}

struct FallbackCase {
  std::uint32_t status;
  const char* text;
};

TEST(FailureTest, StatusWithoutSystemTextGetsFallbackText) {
  // The number is the distance from 0x80040200: 0x80040205 gives 5 and 0x8004FFFF gives 0xFDFF,
  // 65023. The hexadecimal form is not padded, as 0x1 shows.
  const FallbackCase cases[] = {
      {0x80040205u, "IDispatch error #5"},
      {0x80040201u, "IDispatch error #1"},
      {0x8004FFFFu, "IDispatch error #65023"},
      {0x80040200u, "Unknown error 0x80040200"},  // the difference is zero
      {0x800401FFu, "Unknown error 0x800401FF"},  // just below the range
      {0x80050201u, "Unknown error 0x80050201"},  // just above it
      {0xC0040007u, "Unknown error 0xC0040007"},
      {0x00000001u, "Unknown error 0x1"},
  };
  for (const FallbackCase& c : cases) {
    // The longest text here, "Unknown error 0x" and eight digits, takes 25 bytes with its NUL.
    char buffer[kFallbackMessageSize];
    FallbackMessageText(static_cast<HRESULT>(c.status), buffer);
    EXPECT_STREQ(buffer, c.text) << std::hex << c.status;
  }
}

TEST(FailureTest, ErrorMessageIsTheTrimmedSystemTextElseTheFallback) {
  const Failure with_text(E_POINTER);
  EXPECT_STREQ(with_text.ErrorMessage(), "Invalid pointer");
  // Made once and kept.
  EXPECT_EQ(with_text.ErrorMessage(), with_text.ErrorMessage());
  EXPECT_STREQ(Failure(OPC_E_UNKNOWNITEMID).ErrorMessage(), "Unknown error 0xC0040007");
}

// An object that may offer ISupportErrorInfo, and records what it was asked.
class ErrorReportingObject : public StackComUnknown<ISupportErrorInfo> {
 public:
  ErrorReportingObject() : StackComUnknown(IID_ISupportErrorInfo) {}

  bool offers_support = true;
  bool support_is_null = false;  // reports S_OK for ISupportErrorInfo but hands back nothing
  HRESULT support_answer = S_OK;
  IID asked = GUID_NULL;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // support_is_null wins over offers_support. It gives the caller S_OK with a null pointer, so a
    // caller that trusts the status alone would call through null.
    if (iid == IID_ISupportErrorInfo && (support_is_null || !offers_support)) {
      *object = nullptr;
      return support_is_null ? S_OK : E_NOINTERFACE;
    }
    return StackComUnknown::QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    asked = iid;
    return support_answer;
  }
};

// Leaves an error object with `description` on this thread, as a server does before failing.
void SetThreadError(const OLECHAR* description) {
  ComPtr<ICreateErrorInfo> create;
  // A failed ASSERT leaves only this helper; the calling test goes on without the error object.
  ASSERT_EQ(CreateErrorInfo(create.Receive()), S_OK);
  create->SetDescription(const_cast<OLECHAR*>(description));
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create.QueryInterface(&info), S_OK);
  // The thread takes a reference of its own, so the object outlives `info`. An object set earlier
  // is replaced.
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
}

// Returns a copy, since the thrown carrier ends with the handler; the copy shares the error
// object. When nothing is raised, the test is marked failed and a carrier with S_OK stands in.
Failure Caught(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "nothing raised";
  return Failure(S_OK);
}

std::string ErrorLine(const Failure& failure) {
  TestStreamFile file;
  {
    // The inner block ends the stream before the file is read, because its bytes reach the file
    // only when it is flushed or destroyed.
    OutputStream stream(file.get(), false);
    WriteErrorLine(stream, failure);
  }
  return file.Contents();
}

class ErrorLineTest : public testing::Test {
 protected:
  void SetUp() override { gOperationLabel = "QueryOrganization"; }
  void TearDown() override {
    // No error object may stay behind for the next test.
    IErrorInfo* left = nullptr;
    // GetErrorInfo takes the object off the thread and hands over its reference, which must be
    // released here.
    if (GetErrorInfo(0, &left) == S_OK && left != nullptr) left->Release();
    // A count other than one means that a raise kept, or released once too often, a reference to
    // the object.
    EXPECT_EQ(object_.references, 1u);
  }
  ErrorReportingObject object_;
};

TEST_F(ErrorLineTest, FailureWithoutErrorObjectShowsNullDescription) {
  // An object is waiting on the thread, so the null description proves that RaiseFailure leaves it
  // alone.
  SetThreadError(OLESTR("not taken"));
  const Failure failure = Caught([] { RaiseFailure(E_POINTER); });
  EXPECT_EQ(failure.Error(), E_POINTER);
  EXPECT_EQ(ErrorLine(failure), "QueryOrganization: Error 80004003 (Invalid pointer): (null)\r\n");
}

TEST_F(ErrorLineTest, ServerDescriptionTravelsWhenTheInterfaceSupportsIt) {
  SetThreadError(OLESTR("Address space\nis offline \x00B0"));
  const Failure failure =
      Caught([this] { RaiseFailureWithInfo(E_FAIL, &object_, IID_IOPCBrowseServerAddressSpace); });
  EXPECT_EQ(object_.asked, IID_IOPCBrowseServerAddressSpace);
  EXPECT_EQ(ErrorLine(failure),
            "QueryOrganization: Error 80004005 (Unspecified error): Address space\r\nis offline "
            "\xB0\r\n");
  // A copy shares the error object.
  const Failure copy(failure);
  EXPECT_EQ(copy.ErrorInfo(), failure.ErrorInfo());
  EXPECT_EQ(ErrorLine(copy), ErrorLine(failure));
}

TEST_F(ErrorLineTest, NoErrorObjectUnlessTheServerOffersOne) {
  struct Case {
    const char* what;
    bool offers_support;
    bool support_is_null;
    HRESULT support_answer;
    bool thread_error;
  };
  // Each case breaks the chain at a later step, from the missing interface to the empty thread.
  // S_FALSE counts as a success for SUCCEEDED, yet must not count as support.
  const Case cases[] = {
      {"no ISupportErrorInfo", false, false, S_OK, true},
      {"ISupportErrorInfo reported but null", true, true, S_OK, true},
      {"support answers S_FALSE", true, false, S_FALSE, true},
      {"support answers a failure", true, false, E_FAIL, true},
      {"no error object on the thread", true, false, S_OK, false},
  };
  for (const Case& c : cases) {
    object_.offers_support = c.offers_support;
    object_.support_is_null = c.support_is_null;
    object_.support_answer = c.support_answer;
    if (c.thread_error) SetThreadError(OLESTR("stale"));
    const Failure failure = Caught([this] {
      RaiseFailureWithInfo(OPC_E_UNKNOWNPATH, &object_, IID_IOPCBrowseServerAddressSpace);
    });
    EXPECT_EQ(failure.ErrorInfo(), nullptr) << c.what;
    EXPECT_EQ(ErrorLine(failure),
              "QueryOrganization: Error C004000A (Unknown error 0xC004000A): (null)\r\n")
        << c.what;
    EXPECT_EQ(object_.references, 1u) << c.what;
    IErrorInfo* left = nullptr;
    // Without this, "stale" from one case would still be there for the last, which sets no object
    // and expects none.
    if (GetErrorInfo(0, &left) == S_OK && left != nullptr) left->Release();
  }
}

TEST_F(ErrorLineTest, EmptyDescriptionEndsTheLineRightAfterTheColon) {
  const Failure failure = Caught([] { RaiseFailureWithDescription(E_ABORT, OLESTR("")); });
  EXPECT_EQ(ErrorLine(failure), "QueryOrganization: Error 80004004 (Operation aborted): \r\n");
}

TEST_F(ErrorLineTest, MissingLabelShowsNull) {
  // Needs no undoing, since SetUp sets the label again before each test of the fixture.
  gOperationLabel = nullptr;
  EXPECT_EQ(ErrorLine(Failure(static_cast<HRESULT>(0x80040200u))),
            "(null): Error 80040200 (Unknown error 0x80040200): (null)\r\n");
}

}  // namespace
