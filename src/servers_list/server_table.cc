#include "servers_list/server_table.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct Row {
  OleString sort_key;  // the ProgID with ASCII letters folded
  OleString prog_id;
  OleString clsid;
  OleString description;
  DaVersions versions;
  RegistryView view;
  bool has_server;
  ClassServer server;
};

OleString ClsidText(REFCLSID clsid) {
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  return text;
}

OleString FoldAscii(OleString text) {
  for (OLECHAR& unit : text) {
    if (unit >= 'A' && unit <= 'Z') unit = static_cast<OLECHAR>(unit - 'A' + 'a');
  }
  return text;
}

// C0 and C1 controls and DEL. A tab or a line break inside a field would shift the row's
// columns or split it; the others (ESC above all) would drive the console that shows the list,
// and the Latin-1 form writes C1 controls as they stand.
bool IsControl(OLECHAR unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

// Every control of a registry text becomes a blank, so that every row has its seven fields and
// a server's text cannot drive the console.
OleString Printable(OleString text) {
  for (OLECHAR& unit : text) {
    if (IsControl(unit)) unit = ' ';
  }
  return text;
}

bool Before(const Row& a, const Row& b) {
  const auto key = [](const Row& row) {
    return std::tie(row.sort_key, row.clsid, row.view, row.has_server, row.server.kind);
  };
  return key(a) < key(b);
}

void AddRows(RegisteredClasses& registry, RegistryView view, const DaClass& found,
             std::vector<Row>* rows) {
  ClassKeys keys;
  if (!registry.ReadClassKeys(view, found.clsid, &keys)) return;
  // A class found by its ProgID's OPC key may lack the ProgID key of its own.
  OleString prog_id = Printable(keys.prog_id.empty() ? found.prog_id : std::move(keys.prog_id));
  Row row{FoldAscii(prog_id),
          std::move(prog_id),
          ClsidText(found.clsid),
          Printable(std::move(keys.description)),
          found.versions,
          view,
          false,
          {ClassServer::Kind::kInProcess, {}}};
  if (keys.servers.empty()) {
    rows->push_back(row);
    return;
  }
  for (ClassServer& server : keys.servers) {
    row.has_server = true;
    row.server = {server.kind, Printable(std::move(server.path)), server.missing};
    rows->push_back(row);
  }
}

// The classes of one view, each once, with every version that its categories and its ProgID's
// OPC key declare. A class that the registry names twice is one class.
std::vector<DaClass> DaClassesOf(RegisteredClasses& registry, RegistryView view) {
  std::vector<DaClass> classes = registry.FindDaClasses(view);
  std::vector<DaClass> by_prog_id = registry.FindProgIdDaClasses(view);
  classes.insert(classes.end(), std::make_move_iterator(by_prog_id.begin()),
                 std::make_move_iterator(by_prog_id.end()));
  std::map<CLSID, DaClass, ClsidLess> merged;
  for (DaClass& found : classes) {
    auto [known, added] = merged.try_emplace(found.clsid, found);
    if (added) continue;
    known->second.versions |= found.versions;
    if (known->second.prog_id.empty()) known->second.prog_id = std::move(found.prog_id);
  }
  std::vector<DaClass> unique;
  for (auto& [clsid, found] : merged) unique.push_back(std::move(found));
  return unique;
}

std::vector<Row> CollectRows(RegisteredClasses& registry) {
  std::vector<Row> rows;
  for (RegistryView view : registry.Views()) {
    for (const DaClass& found : DaClassesOf(registry, view)) AddRows(registry, view, found, &rows);
  }
  std::sort(rows.begin(), rows.end(), Before);
  return rows;
}

void WriteVersions(DaVersions versions, OutputStream& out) {
  const char* separator = "";
  for (std::size_t i = 0; i < std::size(kDaCategories); ++i) {
    if ((versions & (1u << i)) == 0) continue;
    out.Narrow(separator);
    out.Narrow(kDaCategories[i].version);
    separator = " ";
  }
}

void WriteRow(const Row& row, OutputStream& out) {
  out.Wide(row.prog_id.c_str());
  out.Char('\t');
  out.Wide(row.clsid.c_str());
  out.Char('\t');
  out.Wide(row.description.c_str());
  out.Char('\t');
  WriteVersions(row.versions, out);
  out.Char('\t');
  if (row.has_server) {
    out.Narrow(row.server.kind == ClassServer::Kind::kInProcess ? "in-process DLL" : "local EXE");
  }
  out.Char('\t');
  if (row.has_server) {
    out.Wide(row.server.path.c_str());
    if (row.server.missing) out.Narrow(" (missing)");
  }
  out.Char('\t');
  out.Narrow(row.view == RegistryView::k32Bit ? "32-bit" : "64-bit");
  out.Char('\n');
  out.EndPrint();
}

}  // namespace

void WriteServerTable(RegisteredClasses& registry, OutputStream& out) {
  const std::vector<Row> rows = CollectRows(registry);
  out.Narrow("ProgID\tCLSID\tDescription\tDA Versions\tServer Type\tServer Path\tRegistry View\n");
  out.EndPrint();
  for (const Row& row : rows) WriteRow(row, out);
}
