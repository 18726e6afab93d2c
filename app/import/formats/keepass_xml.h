#pragma once
// The KeePass XML export: groups with their names, entries with their strings; entries in
// the "Recycle Bin" group and the older versions under "History" are left out.

#include <string_view>
#include <vector>

#include "app/import/formats/import_entry.h"

namespace sorvel {

FormatResult<std::vector<ImportEntry>> read_keepass_xml(std::string_view path);
// The same, of the text of such a file.
FormatResult<std::vector<ImportEntry>> read_keepass_xml_text(std::string_view text);

}  // namespace sorvel
