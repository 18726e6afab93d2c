#include "app/embedded_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

// Not yet in every C library's headers; the kernel has taken them since 6.3.
#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif

namespace sorvel {
namespace {

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

struct ImageSpan {
  const char* begin;
  const char* end;
  std::optional<off_t> offset;  // of `begin` in the executable's file
};

// Where in the executable's file the image's bytes lie: the loaded segment of the main program
// that holds them tells it.
int find_offset(dl_phdr_info* info, std::size_t, void* data) {
  auto* span = static_cast<ImageSpan*>(data);
  const auto begin = reinterpret_cast<ElfW(Addr)>(span->begin);
  const auto end = reinterpret_cast<ElfW(Addr)>(span->end);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
    if (begin >= start && end <= start + ph.p_filesz) {
      span->offset = static_cast<off_t>(ph.p_offset + (begin - start));
      return 1;
    }
  }
  return 1;  // only the main program, which the loader lists first, carries images
}

int make_memfd(const char* name) {
  // No execute permission is asked for: the module is mapped, never executed as a program, and
  // a system that forbids executable in-memory files still gives this one.
  int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_NOEXEC_SEAL);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  return fd;
}

// Copies the image from the running executable's own file (the one this process started from,
// even when an update has since replaced the file at its path) into `fd`, then seals it.
std::expected<void, std::string> fill(int fd, ImageSpan span, std::string_view what) {
  int exe = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (exe < 0) return std::unexpected(errno_text("cannot open this program's own file"));
  off_t at = *span.offset;
  const off_t stop = at + (span.end - span.begin);
  while (at < stop) {
    ssize_t n = sendfile(fd, exe, &at, static_cast<std::size_t>(stop - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = n < 0 ? errno_text("cannot copy " + std::string(what))
                                : "cannot copy " + std::string(what) + ": this program's file is shorter than its image";
      close(exe);
      return std::unexpected(error);
    }
  }
  close(exe);
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return std::unexpected(errno_text("cannot seal " + std::string(what)));
  return {};
}

}  // namespace

std::expected<void*, std::string> open_embedded_module(const char* name, std::string_view what,
                                                       EmbeddedImage image, int dlopen_flags,
                                                       const char* entry) {
  if (image.begin == nullptr || image.end == nullptr || image.end <= image.begin)
    return std::unexpected("this executable carries no " + std::string(what));
  const std::string the_module = "the " + std::string(what);
  ImageSpan span{image.begin, image.end, std::nullopt};
  dl_iterate_phdr(find_offset, &span);
  if (!span.offset) return std::unexpected("cannot find " + the_module + " in this program's file");
  int fd = make_memfd(name);
  if (fd < 0) return std::unexpected(errno_text("cannot make room for " + the_module));
  if (auto filled = fill(fd, span, the_module); !filled) {
    close(fd);
    return std::unexpected(filled.error());
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(path.c_str(), dlopen_flags);
  if (handle == nullptr) {
    const char* error = dlerror();
    close(fd);
    return std::unexpected("cannot load " + the_module + ": " + (error ? error : "unknown error"));
  }
  void* function = dlsym(handle, entry);
  if (function == nullptr) return std::unexpected(the_module + " has no entry");
  return function;
}

}  // namespace sorvel
