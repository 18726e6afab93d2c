#include "quernix/common/error.h"

#include <cerrno>
#include <cstring>

#include "quernix/common/log.h"

namespace quernix {

void panic(std::string_view message) {
  log::write(log::Level::Error, "quernix", message);
  throw Panic(std::string(message));
}

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::AddrInUse: return "AddrInUse";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
  }
  return "Other";
}

namespace {
IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    default: return IoErrorKind::Other;
  }
}
}  // namespace

IoError IoError::from_errno(int os_code) {
  char buf[256];
  const char* text = strerror_r(os_code, buf, sizeof buf);
  std::string message = std::string(text) + " (os error " + std::to_string(os_code) + ")";
  return IoError(std::make_shared<const Repr>(Repr{kind_of_errno(os_code), os_code,
                                                  std::move(message)}));
}

IoError IoError::custom(IoErrorKind kind, std::string message) {
  return IoError(std::make_shared<const Repr>(Repr{kind, 0, std::move(message)}));
}

IoErrorKind IoError::kind() const { return repr_->kind; }
int IoError::os_code() const { return repr_->os_code; }
const std::string& IoError::message() const { return repr_->message; }

std::string IoError::debug() const {
  if (repr_->os_code != 0) {
    char buf[256];
    const char* text = strerror_r(repr_->os_code, buf, sizeof buf);
    return "Os { code: " + std::to_string(repr_->os_code) + ", kind: " +
           std::string(io_error_kind_name(repr_->kind)) + ", message: " + debug_quote(text) +
           " }";
  }
  return "Custom { kind: " + std::string(io_error_kind_name(repr_->kind)) +
         ", error: " + debug_quote(repr_->message) + " }";
}

IoError invalid_data(std::string message) {
  return IoError::custom(IoErrorKind::InvalidData, std::move(message));
}
IoError unexpected_eof(std::string message) {
  return IoError::custom(IoErrorKind::UnexpectedEof, std::move(message));
}

Version current_version() { return Version{0, 22, 1, 6}; }

std::string IndexIncompatibility::message() const {
  return "Library version: " + std::to_string(library_version.index_format_version) +
         ", index version: " + std::to_string(index_version.index_format_version) +
         ". Change quernix to a version compatible with index format " +
         std::to_string(index_version.index_format_version) + " (e.g. " +
         std::to_string(index_version.major) + "." + std::to_string(index_version.minor) +
         ".x) and rebuild your project.";
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 16) out += hex[c >> 4];
          out += hex[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string debug_path(const std::filesystem::path& path) { return debug_quote(path.native()); }

OpenReadError OpenReadError::file_does_not_exist(std::filesystem::path p) {
  return {Kind::FileDoesNotExist, std::move(p), std::nullopt, std::nullopt};
}
OpenReadError OpenReadError::io(quernix::IoError e, std::filesystem::path p) {
  return {Kind::IoError, std::move(p), std::move(e), std::nullopt};
}
OpenReadError OpenReadError::incompatible(IndexIncompatibility i) {
  return {Kind::IncompatibleIndex, {}, std::nullopt, i};
}
std::string OpenReadError::debug() const {
  switch (kind) {
    case Kind::FileDoesNotExist: return "FileDoesNotExist(" + debug_path(path) + ")";
    case Kind::IoError:
      return "IoError { io_error: " + io_error->debug() + ", filepath: " + debug_path(path) + " }";
    case Kind::IncompatibleIndex: return "IncompatibleIndex(" + incompatibility->message() + ")";
  }
  return {};
}

OpenWriteError OpenWriteError::file_already_exists(std::filesystem::path p) {
  return {Kind::FileAlreadyExists, std::move(p), std::nullopt};
}
OpenWriteError OpenWriteError::io(quernix::IoError e, std::filesystem::path p) {
  return {Kind::IoError, std::move(p), std::move(e)};
}
std::string OpenWriteError::debug() const {
  if (kind == Kind::FileAlreadyExists) return "FileAlreadyExists(" + debug_path(path) + ")";
  return "IoError { io_error: " + io_error->debug() + ", filepath: " + debug_path(path) + " }";
}

DeleteFileError DeleteFileError::file_does_not_exist(std::filesystem::path p) {
  return {Kind::FileDoesNotExist, std::move(p), std::nullopt};
}
DeleteFileError DeleteFileError::io(quernix::IoError e, std::filesystem::path p) {
  return {Kind::IoError, std::move(p), std::move(e)};
}
std::string DeleteFileError::debug() const {
  if (kind == Kind::FileDoesNotExist) return "FileDoesNotExist(" + debug_path(path) + ")";
  return "IoError { io_error: " + io_error->debug() + ", filepath: " + debug_path(path) + " }";
}

AcquireLockError AcquireLockError::busy() { return {Kind::LockBusy, std::nullopt}; }
AcquireLockError AcquireLockError::io(quernix::IoError e) { return {Kind::IoError, std::move(e)}; }
std::string AcquireLockError::debug() const {
  if (kind == Kind::LockBusy) return "LockBusy";
  return "IoError(" + io_error->debug() + ")";
}

std::string OpenDirectoryError::debug() const {
  switch (kind) {
    case Kind::DoesNotExist: return "DoesNotExist(" + debug_path(path) + ")";
    case Kind::NotADirectory: return "NotADirectory(" + debug_path(path) + ")";
    case Kind::FailedToCreateTempDir: return "FailedToCreateTempDir(" + io_error->debug() + ")";
    case Kind::IoError:
      return "IoError { io_error: " + io_error->debug() + ", directory_path: " +
             debug_path(path) + " }";
  }
  return {};
}

QuernixError QuernixError::io(quernix::IoError e) {
  QuernixError q{Kind::IoError, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  q.io_error = std::move(e);
  return q;
}
QuernixError QuernixError::data_corruption(std::optional<std::filesystem::path> path,
                                           std::string comment) {
  QuernixError q = simple(Kind::DataCorruption);
  q.path = std::move(path);
  q.text = std::move(comment);
  return q;
}
QuernixError QuernixError::with_text(Kind kind, std::string text) {
  QuernixError q = simple(kind);
  q.text = std::move(text);
  return q;
}
QuernixError QuernixError::simple(Kind kind) {
  return QuernixError{kind, {}, {}, {}, {}, {}, {}, {}, {}, {}};
}
QuernixError QuernixError::lock_failure(quernix::AcquireLockError e,
                                        std::optional<std::string> message) {
  QuernixError q = simple(Kind::LockFailure);
  q.lock = std::move(e);
  q.lock_message = std::move(message);
  return q;
}
QuernixError QuernixError::from(quernix::OpenReadError e) {
  if (e.kind == quernix::OpenReadError::Kind::IncompatibleIndex) {
    QuernixError q = simple(Kind::IncompatibleIndex);
    q.incompatibility = e.incompatibility;
    return q;
  }
  QuernixError q = simple(Kind::OpenReadError);
  q.open_read = std::move(e);
  return q;
}
QuernixError QuernixError::from(quernix::OpenWriteError e) {
  QuernixError q = simple(Kind::OpenWriteError);
  q.open_write = std::move(e);
  return q;
}
QuernixError QuernixError::from(quernix::OpenDirectoryError e) {
  QuernixError q = simple(Kind::OpenDirectoryError);
  q.open_directory = std::move(e);
  return q;
}

namespace {
std::string corruption_text(const QuernixError& e) {
  std::string out = "Data corruption";
  if (e.path) out += " (in file `" + debug_path(*e.path) + "`)";
  out += ": " + e.text + ".";
  return out;
}
std::string optional_debug(const std::optional<std::string>& s) {
  return s ? "Some(" + debug_quote(*s) + ")" : "None";
}
}  // namespace

std::string QuernixError::message() const {
  switch (kind) {
    case Kind::AggregationError: return text;
    case Kind::OpenDirectoryError:
      return "Failed to open the directory: '" + open_directory->debug() + "'";
    case Kind::OpenReadError: return "Failed to open file for read: '" + open_read->debug() + "'";
    case Kind::OpenWriteError:
      return "Failed to open file for write: '" + open_write->debug() + "'";
    case Kind::IndexAlreadyExists: return "Index already exists";
    case Kind::LockFailure:
      return "Failed to acquire Lockfile: " + lock->debug() + ". " + optional_debug(lock_message);
    case Kind::IoError: return "An IO error occurred: '" + io_error->message() + "'";
    case Kind::DataCorruption: return "Data corrupted: '" + corruption_text(*this) + "'";
    case Kind::Poisoned: return "A thread holding the locked panicked and poisoned the lock";
    case Kind::FieldNotFound: return "The field does not exist: '" + text + "'";
    case Kind::InvalidArgument: return "An invalid argument was passed: '" + text + "'";
    case Kind::ErrorInThread: return "An error occurred in a thread: '" + text + "'";
    case Kind::IndexBuilderMissingArgument:
      return "Missing required index builder argument when open/create index: '" + text + "'";
    case Kind::SchemaError: return "Schema error: '" + text + "'";
    case Kind::SystemError: return "System error.'" + text + "'";
    case Kind::IncompatibleIndex: return incompatibility->message();
    case Kind::InternalError: return "Internal error: '" + text + "'";
    case Kind::DeserializeError: return "Deserialize error: " + text;
  }
  return {};
}

std::string QuernixError::debug() const {
  switch (kind) {
    case Kind::AggregationError: return "AggregationError(" + debug_quote(text) + ")";
    case Kind::OpenDirectoryError: return "OpenDirectoryError(" + open_directory->debug() + ")";
    case Kind::OpenReadError: return "OpenReadError(" + open_read->debug() + ")";
    case Kind::OpenWriteError: return "OpenWriteError(" + open_write->debug() + ")";
    case Kind::IndexAlreadyExists: return "IndexAlreadyExists";
    case Kind::LockFailure:
      return "LockFailure(" + lock->debug() + ", " + optional_debug(lock_message) + ")";
    case Kind::IoError: return "IoError(" + io_error->debug() + ")";
    case Kind::DataCorruption: return "DataCorruption(" + corruption_text(*this) + ")";
    case Kind::Poisoned: return "Poisoned";
    case Kind::FieldNotFound: return "FieldNotFound(" + debug_quote(text) + ")";
    case Kind::InvalidArgument: return "InvalidArgument(" + debug_quote(text) + ")";
    case Kind::ErrorInThread: return "ErrorInThread(" + debug_quote(text) + ")";
    case Kind::IndexBuilderMissingArgument:
      return "IndexBuilderMissingArgument(" + debug_quote(text) + ")";
    case Kind::SchemaError: return "SchemaError(" + debug_quote(text) + ")";
    case Kind::SystemError: return "SystemError(" + debug_quote(text) + ")";
    case Kind::IncompatibleIndex: return "IncompatibleIndex(" + incompatibility->message() + ")";
    case Kind::InternalError: return "InternalError(" + debug_quote(text) + ")";
    case Kind::DeserializeError: return "DeserializeError(" + debug_quote(text) + ")";
  }
  return {};
}

}  // namespace quernix
