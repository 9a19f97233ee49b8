#include "servers_list/server_table.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct Row {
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

bool Before(const Row& a, const Row& b) {
  const auto key = [](const Row& row) {
    return std::make_tuple(FoldAscii(row.prog_id), row.clsid, row.view, row.has_server,
                           row.server.kind);
  };
  return key(a) < key(b);
}

void AddRows(RegisteredClasses& registry, RegistryView view, const DaClass& found,
             std::vector<Row>* rows) {
  ClassKeys keys = registry.ReadClassKeys(view, found.clsid);
  Row row{std::move(keys.prog_id),
          ClsidText(found.clsid),
          std::move(keys.description),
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
    row.server = std::move(server);
    rows->push_back(row);
  }
}

std::vector<Row> CollectRows(RegisteredClasses& registry) {
  std::vector<Row> rows;
  std::set<std::pair<OleString, RegistryView>> listed;  // a class the registry names twice
  for (RegistryView view : registry.Views()) {
    for (const DaClass& found : registry.FindDaClasses(view)) {
      if (listed.insert({ClsidText(found.clsid), view}).second)
        AddRows(registry, view, found, &rows);
    }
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
  if (row.has_server) out.Wide(row.server.path.c_str());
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
