#pragma once
// Errors of the search engine. Every fallible engine operation returns a value of one of these
// types; damaged bytes on disk always become an error, never a stop. A broken internal invariant
// stops the operation through `panic` (an exception carrying the fixed text).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quernix {

// Thrown for contract violations of the engine's own code; never for bad input data.
class Panic : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
[[noreturn]] void panic(std::string_view message);

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  Interrupted,
  AddrInUse,
  OutOfMemory,
  Other,
};
std::string_view io_error_kind_name(IoErrorKind kind);

// A shared, cheaply copied I/O error: either an OS error (errno) or a custom kind and text.
class IoError {
 public:
  static IoError from_errno(int os_code);
  static IoError custom(IoErrorKind kind, std::string message);

  IoErrorKind kind() const;
  int os_code() const;                 // 0 for a custom error
  const std::string& message() const;  // the error's own text
  std::string debug() const;

 private:
  struct Repr {
    IoErrorKind kind;
    int os_code;
    std::string message;
  };
  explicit IoError(std::shared_ptr<const Repr> repr) : repr_(std::move(repr)) {}
  std::shared_ptr<const Repr> repr_;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// Shorthands for the common failures of readers of untrusted bytes.
IoError invalid_data(std::string message);
IoError unexpected_eof(std::string message);

// The engine's version record, written into every file footer.
struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;
  bool operator==(const Version&) const = default;
};
Version current_version();  // 0.22.1, index format 6

struct IndexIncompatibility {
  Version library_version;
  Version index_version;
  std::string message() const;  // "Library version: ..., index version: .... Change ..."
};

std::string debug_quote(std::string_view text);
std::string debug_path(const std::filesystem::path& path);

struct OpenReadError {
  enum class Kind { FileDoesNotExist, IoError, IncompatibleIndex };
  Kind kind;
  std::filesystem::path path;
  std::optional<quernix::IoError> io_error;
  std::optional<IndexIncompatibility> incompatibility;

  static OpenReadError file_does_not_exist(std::filesystem::path p);
  static OpenReadError io(quernix::IoError e, std::filesystem::path p);
  static OpenReadError incompatible(IndexIncompatibility i);
  std::string debug() const;
};

struct OpenWriteError {
  enum class Kind { FileAlreadyExists, IoError };
  Kind kind;
  std::filesystem::path path;
  std::optional<quernix::IoError> io_error;

  static OpenWriteError file_already_exists(std::filesystem::path p);
  static OpenWriteError io(quernix::IoError e, std::filesystem::path p);
  std::string debug() const;
};

struct DeleteFileError {
  enum class Kind { FileDoesNotExist, IoError };
  Kind kind;
  std::filesystem::path path;
  std::optional<quernix::IoError> io_error;

  static DeleteFileError file_does_not_exist(std::filesystem::path p);
  static DeleteFileError io(quernix::IoError e, std::filesystem::path p);
  std::string debug() const;
};

// Also known as the lock error.
struct AcquireLockError {
  enum class Kind { LockBusy, IoError };
  Kind kind;
  std::optional<quernix::IoError> io_error;

  static AcquireLockError busy();
  static AcquireLockError io(quernix::IoError e);
  std::string debug() const;  // "LockBusy" or "IoError(...)"
};
using LockError = AcquireLockError;

struct OpenDirectoryError {
  enum class Kind { DoesNotExist, NotADirectory, FailedToCreateTempDir, IoError };
  Kind kind;
  std::filesystem::path path;
  std::optional<quernix::IoError> io_error;

  std::string debug() const;
};

struct QuernixError {
  enum class Kind {
    AggregationError,
    OpenDirectoryError,
    OpenReadError,
    OpenWriteError,
    IndexAlreadyExists,
    LockFailure,
    IoError,
    DataCorruption,
    Poisoned,
    FieldNotFound,
    InvalidArgument,
    ErrorInThread,
    IndexBuilderMissingArgument,
    SchemaError,
    SystemError,
    IncompatibleIndex,
    InternalError,
    DeserializeError,
  };
  Kind kind;
  // The carried text: the message of the text kinds, the comment of DataCorruption, the
  // ready-made display text of AggregationError and DeserializeError.
  std::string text;
  std::optional<std::filesystem::path> path;  // DataCorruption's file, if known
  std::optional<std::string> lock_message;    // LockFailure's optional text
  std::optional<quernix::IoError> io_error;
  std::optional<quernix::OpenReadError> open_read;
  std::optional<quernix::OpenWriteError> open_write;
  std::optional<quernix::OpenDirectoryError> open_directory;
  std::optional<quernix::AcquireLockError> lock;
  std::optional<IndexIncompatibility> incompatibility;

  static QuernixError io(quernix::IoError e);
  static QuernixError data_corruption(std::optional<std::filesystem::path> path,
                                      std::string comment);
  static QuernixError with_text(Kind kind, std::string text);
  static QuernixError simple(Kind kind);
  static QuernixError lock_failure(quernix::AcquireLockError e,
                                   std::optional<std::string> message = std::nullopt);
  static QuernixError from(quernix::OpenReadError e);  // incompatible index becomes its own kind
  static QuernixError from(quernix::OpenWriteError e);
  static QuernixError from(quernix::OpenDirectoryError e);

  std::string message() const;  // the display text
  std::string debug() const;
};

template <class T>
using Result = std::expected<T, QuernixError>;

}  // namespace quernix
