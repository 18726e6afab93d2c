#include "app/import/formats/keepass_xml.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/import/formats/xml_pull.h"
#include "core/pages/text.h"

namespace sorvel {

namespace {

struct Reading {
  std::size_t history = 0;
  bool in_entry = false;
  std::vector<std::string> groups;
  std::vector<std::pair<std::string, std::string>> strings;
  std::string key, value;
  std::vector<std::string_view> elements;
  std::string buffer;
  std::vector<ImportEntry> out;

  std::string_view parent() const {
    return elements.size() >= 2 ? elements[elements.size() - 2] : std::string_view();
  }

  void finish_entry() {
    if (std::ranges::find(groups, "Recycle Bin") != groups.end()) return;
    std::string folder = "imported";
    for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
      if (!g->empty() && *g != "Root") {
        folder = normalize_import_folder(*g);
        break;
      }
    }
    ImportEntry e;
    e.folder = std::move(folder);
    for (auto& [k, v] : strings) {
      if (k == "Title") {
        e.title = std::move(v);
      } else if (k == "Notes") {
        e.notes = std::move(v);
      } else if (!v.empty()) {
        std::string name = k == "UserName" ? "Username" : k;
        e.fields.push_back({std::move(name), std::move(v)});
      }
    }
    if (e.fields.empty() && e.notes.empty()) return;
    if (e.title.empty()) e.title = "Untitled";
    out.push_back(std::move(e));
  }

  void start(std::string_view name) {
    if (name == "History") ++history;
    if (history == 0) {
      if (name == "Group") {
        groups.emplace_back();
      } else if (name == "Entry") {
        strings.clear();
        in_entry = true;
      } else if (name == "String" && in_entry) {
        key.clear();
        value.clear();
      }
    }
    elements.push_back(name);
    buffer.clear();
  }

  void end(std::string_view name) {
    if (history == 0) {
      std::string_view up = parent();
      if (name == "Key" && up == "String") {
        if (in_entry) key = buffer;
      } else if (name == "Value" && up == "String") {
        if (in_entry) value = buffer;
      } else if (name == "String") {
        if (in_entry) strings.emplace_back(key, value);
      } else if (name == "Name" && up == "Group") {
        if (!in_entry && !groups.empty()) groups.back() = std::string(core::trim_unicode(buffer));
      } else if (name == "Entry") {
        if (in_entry) finish_entry();
        in_entry = false;
      } else if (name == "Group") {
        if (!groups.empty()) groups.pop_back();
      }
    }
    if (name == "History" && history > 0) --history;
    if (!elements.empty()) elements.pop_back();
    buffer.clear();
  }
};

}  // namespace

FormatResult<std::vector<ImportEntry>> read_keepass_xml_text(std::string_view text) {
  XmlPullReader reader(text);
  Reading st;
  XmlEvent ev;
  for (;;) {
    auto r = reader.next(ev);
    if (!r) return std::unexpected(FormatError::parse(r.error()));
    if (!*r) break;
    switch (ev.kind) {
      case XmlEvent::Kind::Start: st.start(ev.name); break;
      case XmlEvent::Kind::Empty:
        // Reported as such, not as a start and an end: only an empty "Value" means something
        // (an empty "History" or "Group" opens nothing).
        if (ev.name == "Value" && st.history == 0 && st.in_entry) st.value.clear();
        break;
      case XmlEvent::Kind::End: st.end(ev.name); break;
      case XmlEvent::Kind::Text:
      case XmlEvent::Kind::CData: st.buffer += ev.text; break;
    }
  }
  return std::move(st.out);
}

FormatResult<std::vector<ImportEntry>> read_keepass_xml(std::string_view path) {
  if (auto s = check_import_file_size(path, "XML"); !s) return std::unexpected(s.error());
  auto text = read_import_text(path);
  if (!text) return std::unexpected(text.error());
  return read_keepass_xml_text(*text);
}

}  // namespace sorvel
