/*
 * Checks the exact bytes that WriteServerTable writes for registries made up in memory. A test
 * fills the maps of a FakeRegistry, and Table runs the writer into a TestStreamFile and returns
 * its contents for comparison. A class yields lines only if a view lists it, in `classes` or
 * `by_prog_id`, and `keys` has an entry for it under the same view. The last test makes the
 * reading fail instead and looks at what reached the stream.
 */
#include "servers_list/server_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "base/failure.h"
#include "base/test_stream_file.h"

namespace {

// The argument becomes the last byte of the CLSID, the one byte by which ReadClassKeys finds a
// class in `keys`. Two classes in one test therefore need different numbers.
CLSID Class(std::uint8_t last) { return {0x0E6C7A30, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, last}}; }

// A registry of classes given by the test, in two views unless it says otherwise.
class FakeRegistry final : public RegisteredClasses {
 public:
  std::vector<RegistryView> views = {RegistryView::k64Bit, RegistryView::k32Bit};
  std::map<RegistryView, std::vector<DaClass>> classes;
  std::map<RegistryView, std::vector<DaClass>> by_prog_id;  // found by their ProgIDs' OPC keys
  std::map<std::pair<RegistryView, std::uint8_t>, ClassKeys> keys;
  HRESULT fail_with = S_OK;  // FindDaClasses of the second view raises it

  std::vector<RegistryView> Views() override { return views; }
  std::vector<DaClass> FindDaClasses(RegistryView view) override {
    // The last of `views` is the one that fails, so with the default order the 64-bit view has
    // been read by then.
    if (FAILED(fail_with) && view == views.back()) {
      gOperationLabel = "RegEnumKeyExW";
      RaiseFailure(fail_with);
    }
    // A view that the test did not fill gets an empty list from operator[], not an error.
    return classes[view];
  }
  std::vector<DaClass> FindProgIdDaClasses(RegistryView view) override { return by_prog_id[view]; }
  bool ReadClassKeys(RegistryView view, REFCLSID clsid, ClassKeys* found) override {
    auto known = keys.find({view, clsid.Data4[7]});
    // False stands for a class that this view does not register, and AddRows then adds no row for
    // it.
    if (known == keys.end()) return false;
    *found = known->second;
    return true;
  }
};

// WriteServerTable passes "\n" to the stream, while the bytes expected here end in CR LF, so the
// tests cover that conversion too.
constexpr char kHeader[] =
    "ProgID\tCLSID\tDescription\tDA Versions\tServer Type\tServer Path\tRegistry View\r\n";

std::string Table(FakeRegistry& registry) {
  TestStreamFile file;
  {
    // The block destroys the OutputStream before Contents reads the file, so the comparison sees
    // the finished output.
    OutputStream out(file.get(), false);
    WriteServerTable(registry, out);
  }
  return file.Contents();
}

TEST(ServerTableTest, OneLinePerClassViewAndServerSorted) {
  FakeRegistry registry;
  using Kind = ClassServer::Kind;
  // Bit i of the versions selects kDaCategories[i]: 0b101 is expected as "1.0 3.0" and 0b110 as
  // "2.0 3.0".
  registry.classes[RegistryView::k64Bit] = {
      {Class(1), 0b010}, {Class(2), 0b101}, {Class(3), 0b010}};
  registry.classes[RegistryView::k32Bit] = {{Class(1), 0b110}, {Class(4), 0b010}};
  registry.keys[{RegistryView::k64Bit, 1}] = {
      u"vendor.server", u"Reactor \u00B0C \u6E29\u5EA6", {{Kind::kInProcess, u"C:\\x64\\s.dll"}}};
  // The EXE is given before the DLL, yet the DLL's line is expected first: ProgID, CLSID and view
  // are equal, so the server kind decides.
  registry.keys[{RegistryView::k32Bit, 1}] = {
      u"Vendor.Server",
      u"",
      {{Kind::kLocal, u"\"C:\\P F\\s.exe\" -x"}, {Kind::kInProcess, u"s.dll"}}};
  registry.keys[{RegistryView::k64Bit, 2}] = {u"Alpha", u"two versions", {}};
  registry.keys[{RegistryView::k64Bit, 3}] = {u"", u"no ProgID", {{Kind::kLocal, u"c.exe"}}};
  registry.keys[{RegistryView::k32Bit, 4}] = {u"Vendor.Server", u"same ProgID", {}};
  EXPECT_EQ(Table(registry),
            std::string(kHeader) +
                "\t{0E6C7A30-0000-4000-8000-000000000003}\tno ProgID\t2.0\tlocal EXE\tc.exe\t"
                "64-bit\r\n"
                "Alpha\t{0E6C7A30-0000-4000-8000-000000000002}\ttwo versions\t1.0 3.0\t\t\t"
                "64-bit\r\n"
                "Vendor.Server\t{0E6C7A30-0000-4000-8000-000000000001}\t\t2.0 3.0\tin-process DLL\t"
                "s.dll\t32-bit\r\n"
                "Vendor.Server\t{0E6C7A30-0000-4000-8000-000000000001}\t\t2.0 3.0\tlocal EXE\t"
                "\"C:\\P F\\s.exe\" -x\t32-bit\r\n"
                "vendor.server\t{0E6C7A30-0000-4000-8000-000000000001}\tReactor \xB0"
                "C ??\t2.0\tin-process DLL\tC:\\x64\\s.dll\t64-bit\r\n"
                "Vendor.Server\t{0E6C7A30-0000-4000-8000-000000000004}\tsame ProgID\t2.0\t\t\t"
                "32-bit\r\n");
}

TEST(ServerTableTest, NoClassesIsTheHeaderAlone) {
  FakeRegistry registry;
  EXPECT_EQ(Table(registry), kHeader);
}

TEST(ServerTableTest, AClassListedTwiceInOneViewIsOneLine) {
  FakeRegistry registry;
  registry.views = {RegistryView::k64Bit};
  // Without the merge by CLSID in DaClassesOf, AddRows would run for both entries and the line
  // would appear twice.
  registry.classes[RegistryView::k64Bit] = {{Class(1), 0b010}, {Class(1), 0b010}};
  registry.keys[{RegistryView::k64Bit, 1}] = {u"A", u"", {}};
  EXPECT_EQ(
      Table(registry),
      std::string(kHeader) + "A\t{0E6C7A30-0000-4000-8000-000000000001}\t\t2.0\t\t\t64-bit\r\n");
}

// A DA 1.0 server that only its ProgID's OPC key declares; a class declared both ways once, with
// the versions of both; the ProgID of the OPC key where the class key names none; none for a
// ProgID whose class the view does not register. A server file that is not there is marked.
TEST(ServerTableTest, ClassesDeclaredByTheirProgIdsOpcKey) {
  FakeRegistry registry;
  registry.views = {RegistryView::k64Bit};
  registry.classes[RegistryView::k64Bit] = {{Class(1), 0b010}};
  // For Class(1) the merge ORs kDa10 into 0b010, hence "1.0 2.0". Class(3) has no entry in `keys`,
  // so it gets no line.
  registry.by_prog_id[RegistryView::k64Bit] = {{Class(1), kDa10, u"Both.Ways"},
                                               {Class(2), kDa10, u"Old.Server.1"},
                                               {Class(3), kDa10, u"Other.View"}};
  registry.keys[{RegistryView::k64Bit, 1}] = {u"Both.Ways", u"", {}};
  // The third value of the server is `missing`; its mark goes inside the path field, so the number
  // of columns stays the same.
  registry.keys[{RegistryView::k64Bit, 2}] = {
      u"", u"old", {{ClassServer::Kind::kLocal, u"o.exe", true}}};
  EXPECT_EQ(Table(registry),
            std::string(kHeader) +
                "Both.Ways\t{0E6C7A30-0000-4000-8000-000000000001}\t\t1.0 2.0\t\t\t64-bit\r\n"
                "Old.Server.1\t{0E6C7A30-0000-4000-8000-000000000002}\told\t1.0\tlocal EXE\t"
                "o.exe (missing)\t"
                "64-bit\r\n");
}

TEST(ServerTableTest, TabsAndLineBreaksInATextAreBlanks) {
  FakeRegistry registry;
  registry.views = {RegistryView::k32Bit};
  registry.classes[RegistryView::k32Bit] = {{Class(1), 0b010}};
  // Controls are replaced one for one, not collapsed: "\r\n" and "\n\t" each become two blanks,
  // and the final "\r" leaves a blank at the end of the path.
  registry.keys[{RegistryView::k32Bit, 1}] = {
      u"A\tB",
      u"line one\r\nline two\n\tend",
      {{ClassServer::Kind::kLocal, u"\"C:\\s.exe\"\t-x\r"}}};
  EXPECT_EQ(Table(registry), std::string(kHeader) +
                                 "A B\t{0E6C7A30-0000-4000-8000-000000000001}\tline one  line two  "
                                 "end\t2.0\tlocal EXE\t\"C:\\s.exe\" -x \t32-bit\r\n");
}

// Every C0 and C1 control and DEL is a blank wherever it stands; the printable neighbours of
// both ranges (blank, '~', no-break space) stay.
TEST(ServerTableTest, EveryControlCharacterIsABlank) {
  OleString controls;
  for (OLECHAR unit = 1; unit < 0x20; ++unit) controls += unit;
  for (OLECHAR unit = 0x7F; unit <= 0x9F; ++unit) controls += unit;
  // 31 controls from the first range and 33 from the second make 64 blanks.
  const std::string blanks(controls.size(), ' ');
  FakeRegistry registry;
  registry.views = {RegistryView::k64Bit};
  registry.classes[RegistryView::k64Bit] = {{Class(1), 0b010}};
  // In the description BEL, the blank and U+0085 give three blanks before U+00A0, which stays as
  // the byte A0. The printable rest of an escape sequence, such as "[2J", is kept as text.
  registry.keys[{RegistryView::k64Bit, 1}] = {
      u"P" + controls + u"~",
      u"\u001B[2J\u001B]0;title\u0007 \u0085\u00A0" + controls,
      {{ClassServer::Kind::kInProcess, u"C:\\" + controls + u"s.dll"}}};
  EXPECT_EQ(Table(registry), std::string(kHeader) + "P" + blanks + "~\t" +
                                 "{0E6C7A30-0000-4000-8000-000000000001}\t [2J ]0;title   \xA0" +
                                 blanks + "\t2.0\tin-process DLL\tC:\\" + blanks +
                                 "s.dll\t64-bit\r\n");
}

TEST(ServerTableTest, AFailureInAnyViewLeavesTheStreamEmpty) {
  FakeRegistry registry;
  registry.classes[RegistryView::k64Bit] = {{Class(1), 0b010}};
  registry.fail_with = E_ACCESSDENIED;
  TestStreamFile file;
  {
    OutputStream out(file.get(), false);
    // Catching inside the block lets the stream end normally before the file is examined.
    try {
      WriteServerTable(registry, out);
      ADD_FAILURE() << "no failure raised";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Error(), E_ACCESSDENIED);
    }
  }
  // Not even the header may be there, which holds because CollectRows finishes with every view
  // before the first write.
  EXPECT_EQ(file.Contents(), "");
}

}  // namespace
