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
  // "Os { code: .., kind: .., message: ".." }" or "Custom { kind: .., error: ".." }".
  std::string debug(bool multi_line = false) const;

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

// Why an index file cannot be read by this library: a compressor or an index format it lacks.
struct Incompatibility {
  enum class Kind { CompressionMismatch, IndexMismatch };
  Kind kind = Kind::IndexMismatch;
  std::string library_compressor;  // CompressionMismatch
  std::string index_compressor;
  Version library_version;  // IndexMismatch
  Version index_version;

  static Incompatibility index_mismatch(Version library, Version index);
  static Incompatibility compression_mismatch(std::string library, std::string index);
  // The error sentence, ". ", then the advice sentence; also its diagnostic form.
  std::string message() const;
};

std::string debug_quote(std::string_view text);
std::string debug_path(const std::filesystem::path& path);

struct OpenReadError {
  enum class Kind { FileDoesNotExist, IoError, IncompatibleIndex };
  Kind kind;
  std::filesystem::path path;
  std::optional<quernix::IoError> io_error;
  std::optional<Incompatibility> incompatibility;

  static OpenReadError file_does_not_exist(std::filesystem::path p);
  static OpenReadError io(quernix::IoError e, std::filesystem::path p);
  static OpenReadError incompatible(Incompatibility i);
  std::string debug(bool multi_line = false) const;
};

struct OpenWriteError {
  enum class Kind { FileAlreadyExists, IoError };
  Kind kind;
  std::filesystem::path path;
  std::optional<quernix::IoError> io_error;

  static OpenWriteError file_already_exists(std::filesystem::path p);
  static OpenWriteError io(quernix::IoError e, std::filesystem::path p);
  std::string debug(bool multi_line = false) const;
};

struct DeleteFileError {
  enum class Kind { FileDoesNotExist, IoError };
  Kind kind;
  std::filesystem::path path;
  std::optional<quernix::IoError> io_error;

  static DeleteFileError file_does_not_exist(std::filesystem::path p);
  static DeleteFileError io(quernix::IoError e, std::filesystem::path p);
  std::string debug(bool multi_line = false) const;
};

// Also known as the lock error.
struct AcquireLockError {
  enum class Kind { LockBusy, IoError };
  Kind kind;
  std::optional<quernix::IoError> io_error;

  static AcquireLockError busy();
  static AcquireLockError io(quernix::IoError e);
  std::string debug(bool multi_line = false) const;  // "LockBusy" or "IoError(...)"
};
using LockError = AcquireLockError;

struct OpenDirectoryError {
  enum class Kind { DoesNotExist, NotADirectory, FailedToCreateTempDir, IoError };
  Kind kind;
  std::filesystem::path path;
  std::optional<quernix::IoError> io_error;

  std::string debug(bool multi_line = false) const;
};

// The kind of a stored document value, as the errors of reading one name it.
enum class DocStoreValueType {
  Null, String, U64, I64, F64, Date, Facet, Bytes, IpAddr, Bool, PreTokStr, Array, Object, JSONObject
};
// The name in error texts; Date is shown as "DateTime".
std::string_view doc_store_value_type_name(DocStoreValueType type);

// A stored document value that could not be read back.
struct DeserializeError {
  enum class Kind { UnsupportedType, TypeMismatch, CorruptedValue, Custom };
  Kind kind = Kind::Custom;
  DocStoreValueType expected = DocStoreValueType::Null;  // UnsupportedType: the type
  DocStoreValueType actual = DocStoreValueType::Null;
  std::optional<IoError> io_error;  // CorruptedValue
  std::string text;                 // Custom

  static DeserializeError unsupported_type(DocStoreValueType type);
  static DeserializeError from_io_error(IoError e);
  static DeserializeError type_mismatch(DocStoreValueType expected, DocStoreValueType actual);
  static DeserializeError custom(std::string text);
  std::string message() const;  // the display text
  std::string debug(bool multi_line = false) const;
};

struct DateHistogramParseError {
  enum class Kind { UnitNotRecognized, NumberMissing, UnitMissing, InvalidOffset, OutOfBounds };
  Kind kind;
  std::string text;
  std::string debug(bool multi_line = false) const;
};

// Errors of aggregation requests. Nothing in this system raises them; the kind still belongs to
// the engine's error type.
struct AggregationError {
  enum class Kind {
    InternalError, InvalidRequest, DateHistogramParseError, MemoryExceeded, BucketLimitExceeded
  };
  Kind kind;
  std::string text;                                      // InternalError, InvalidRequest
  std::optional<quernix::DateHistogramParseError> date;  // DateHistogramParseError
  uint64_t limit = 0;                                    // MemoryExceeded (bytes), BucketLimit
  uint64_t current = 0;
  std::string message() const;  // the display text
  std::string debug(bool multi_line = false) const;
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
  // The text of the text kinds; the comment of DataCorruption.
  std::string text;
  std::optional<std::filesystem::path> path;  // DataCorruption's file, if known
  std::optional<std::string> lock_message;    // LockFailure's optional text
  std::optional<quernix::IoError> io_error;
  std::optional<quernix::OpenReadError> open_read;
  std::optional<quernix::OpenWriteError> open_write;
  std::optional<quernix::OpenDirectoryError> open_directory;
  std::optional<quernix::AcquireLockError> lock;
  std::optional<Incompatibility> incompatibility;
  std::optional<quernix::DeserializeError> deserialize;
  std::optional<quernix::AggregationError> aggregation;

  static QuernixError io(quernix::IoError e);
  static QuernixError from_io_error(quernix::IoError e) { return io(std::move(e)); }
  static QuernixError data_corruption(std::optional<std::filesystem::path> path,
                                      std::string comment);
  static QuernixError with_text(Kind kind, std::string text);
  static QuernixError simple(Kind kind);
  static QuernixError lock_failure(quernix::AcquireLockError e,
                                   std::optional<std::string> message = std::nullopt);
  static QuernixError incompatible(Incompatibility i);
  // Each nested error becomes the kind of its own name, unchanged (an incompatible file stays
  // an OpenReadError, so its text names the failed read).
  static QuernixError from(quernix::OpenReadError e);
  static QuernixError from(quernix::OpenWriteError e);
  static QuernixError from(quernix::OpenDirectoryError e);
  static QuernixError from(quernix::AcquireLockError e) { return lock_failure(std::move(e)); }
  static QuernixError from(quernix::DeserializeError e);
  static QuernixError from(quernix::AggregationError e);

  std::string message() const;  // the display text
  // The diagnostic form: the kind's name and its payload; multi_line puts each payload on a
  // line of its own, indented by four blanks.
  std::string debug(bool multi_line = false) const;
};

template <class T>
using Result = std::expected<T, QuernixError>;

}  // namespace quernix
