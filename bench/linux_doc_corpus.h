// The linux-doc corpus the search benchmarks index: every .txt and .rst file (plain or gzipped)
// under the Documentation folder of Debian's linux-doc package, read in path order so every run
// and every engine sees the documents in the same order.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

inline std::string read_maybe_gzipped(const std::filesystem::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");  // reads plain files as they are
  if (f == nullptr) return {};
  std::string out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

struct CorpusFile {
  std::filesystem::path path;  // relative to the corpus root, ".gz" left on
  std::string text;
};

inline std::vector<CorpusFile> load_linux_doc(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = e.path().filename().string();
    if (name.ends_with(".gz")) name.resize(name.size() - 3);
    if (e.is_regular_file() && (name.ends_with(".txt") || name.ends_with(".rst"))) {
      paths.push_back(e.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<CorpusFile> files;
  files.reserve(paths.size());
  for (const auto& p : paths) files.push_back({p.lexically_relative(root), read_maybe_gzipped(p)});
  return files;
}

inline std::vector<std::string> load_linux_doc_texts(const std::filesystem::path& root) {
  std::vector<std::string> texts;
  for (auto& f : load_linux_doc(root)) texts.push_back(std::move(f.text));
  return texts;
}

}  // namespace bench
