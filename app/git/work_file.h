#pragma once
// One file of the vault's work tree as a staging pass takes it: opened without following a link,
// its stat taken from that descriptor before its bytes are read, judged on those bytes, and
// staged from them. Nothing reads the file a second time, so what is judged is what history gets,
// whatever another program writes meanwhile; a save after the read leaves the entry's stat
// behind the file, and the next pass sees the change.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "app/git/git_error.h"

struct git_index;

namespace sorvel {

struct WorkFile {
  enum class Kind {
    Missing,  // no file or link there now (gone, or a folder, a socket...): no entry of its own
    File,     // a regular file: `bytes` are its content
    Link,     // a symbolic link: `bytes` are its target's name
  };
  Kind kind = Kind::Missing;
  std::string path;   // vault-relative, "/"-separated
  struct stat st {};  // from the descriptor, before the bytes were read
  std::string bytes;
};

// Reads `path` below `workdir`, never through a link: a link on the way makes the path Missing,
// a link at its end is read as the link. An I/O failure other than a missing name is an error.
GitResult<WorkFile> read_work_file(const std::filesystem::path& workdir, std::string_view path);

// Stages what was read: a file's bytes through the filters the repository applies on the way to
// the object store (attributes, core.autocrlf), a link's target as it is, each with the read's
// stat and the mode the library would give it; a Missing path loses its entry, unless that is a
// nested repository's (a gitlink).
GitResult<void> stage_work_file(git_index* index, const WorkFile& file);

// What a file of the work tree holds that must not reach history as it stands.
enum class Unsealed {
  None,      // nothing: staged as read
  Page,      // a page (".md" in any letter case, with front matter) whose body holds a closed
             // block not sealed yet: it may be sealed in place
  File,      // any other file holding such a block, whatever its name: kept out as it is
  Unclosed,  // an opener outside code fences with no closing line after it: kept out as it is
};
// Judged on the bytes alone (a page on its body), the path naming only whether it is a page.
Unsealed judge_work_bytes(std::string_view path, std::string_view bytes);

}  // namespace sorvel
