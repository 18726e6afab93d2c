/*
 * Builds the engine's error values and turns them into text in two forms: a display sentence from
 * message() and a diagnostic form from debug(). Each debug() converts its error into a small tree
 * of nodes, with nested errors as subtrees, and one renderer prints that tree on one line or
 * indented over several. Several display sentences embed the one-line diagnostic form of the error
 * they wrap. The kind of an error decides which optional payload is read, without a check in most
 * places, so the kind and its payload must be set together, as the factory functions do.
 */
#include "quernix/common/error.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "quernix/common/byte_count.h"
#include "quernix/common/log.h"

namespace quernix {

// Logs before throwing, so the text is on record even if a caller catches the exception. The
// exception keeps its own copy, so the view need not outlive the call.
void panic(std::string_view message) {
  log::write(log::Level::Error, "quernix", message);
  throw Panic(std::string(message));
}

std::string_view io_error_kind_name(IoErrorKind kind) {
  // There is no default branch, so a compiler with switch warnings on can point out a new kind
  // that has no name. The return after the switch covers values outside the enum.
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
// Two errno values fold into PermissionDenied, and every unlisted one becomes Other. InvalidData,
// UnexpectedEof and WriteZero have no errno here; they arise only through IoError::custom.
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
  // This relies on the GNU strerror_r, which returns the text and may leave buf unused, so the
  // returned pointer must be read and not buf. ENOENT on Linux gives "No such file or directory
  // (os error 2)".
  const char* text = strerror_r(os_code, buf, sizeof buf);
  std::string message = std::string(text) + " (os error " + std::to_string(os_code) + ")";
  return IoError(std::make_shared<const Repr>(Repr{kind_of_errno(os_code), os_code,
                                                  std::move(message)}));
}

IoError IoError::custom(IoErrorKind kind, std::string message) {
  // An os_code of 0 is what marks an error as custom; the diagnostic form tests it to choose
  // between Os and Custom.
  return IoError(std::make_shared<const Repr>(Repr{kind, 0, std::move(message)}));
}

// These accessors follow repr_ without a test. A moved-from IoError has given its pointer away and
// must not be asked for anything until it is assigned again. Copies share one constant Repr.
IoErrorKind IoError::kind() const { return repr_->kind; }
int IoError::os_code() const { return repr_->os_code; }
const std::string& IoError::message() const { return repr_->message; }

namespace {

// A diagnostic form as a tree, so that one rendering gives both the one-line and the multi-line
// variant: a leaf is written as it is, a tuple as Name(a, b), a record as Name { f: v }.
struct Node {
  enum class Shape { Leaf, Tuple, Record };
  Shape shape = Shape::Leaf;
  std::string name;  // the text of a leaf
  // Children in print order. The first part is the field name in a record and stays empty in a
  // tuple.
  std::vector<std::pair<std::string, Node>> items;
};

Node leaf(std::string text) { return Node{Node::Shape::Leaf, std::move(text), {}}; }
// For free text, which needs quotes and escapes. Plain leaf() is for names, numbers and text that
// is already formatted.
Node quoted_leaf(std::string_view text) { return leaf(debug_quote(text)); }
Node tuple(std::string name, std::vector<Node> items) {
  Node n{Node::Shape::Tuple, std::move(name), {}};
  for (auto& i : items) n.items.emplace_back(std::string(), std::move(i));
  return n;
}
Node record(std::string name, std::vector<std::pair<std::string, Node>> fields) {
  return Node{Node::Shape::Record, std::move(name), std::move(fields)};
}
// Keeps an absent text apart from an empty one: the first prints None, the second Some("").
Node optional_text(const std::optional<std::string>& s) {
  return s ? tuple("Some", {quoted_leaf(*s)}) : leaf("None");
}

// Writes a node at the current position; the caller has already indented the line, and depth only
// serves the children and the closing bracket. For a busy lock without a text, one line reads
// LockFailure(LockBusy, None). The multi-line form puts LockBusy and None on lines of their own,
// four blanks in, and the closing bracket back at column 0.
void render(const Node& n, bool multi_line, int depth, std::string& out) {
  // A tuple or record without children prints as its bare name, without brackets.
  if (n.shape == Node::Shape::Leaf || n.items.empty()) {
    out += n.name;
    return;
  }
  const bool rec = n.shape == Node::Shape::Record;
  out += n.name;
  out += rec ? (multi_line ? " {\n" : " { ") : (multi_line ? "(\n" : "(");
  for (size_t i = 0; i < n.items.size(); ++i) {
    if (multi_line) out.append(4 * (depth + 1), ' ');
    if (rec) out += n.items[i].first + ": ";
    render(n.items[i].second, multi_line, depth + 1, out);
    // The multi-line form ends every child with a comma, the last one too; the one-line form puts
    // commas only between children.
    if (multi_line) {
      out += ",\n";
    } else if (i + 1 < n.items.size()) {
      out += ", ";
    }
  }
  if (multi_line) out.append(4 * depth, ' ');
  out += rec ? (multi_line ? "}" : " }") : ")";
}

std::string render(const Node& n, bool multi_line) {
  std::string out;
  render(n, multi_line, 0, out);
  return out;
}

Node node(const IoError& e) {
  std::string kind(io_error_kind_name(e.kind()));
  if (e.os_code() != 0) {
    char buf[256];
    // Fetches the system text again because message() carries the "(os error N)" suffix, and the
    // code already has a field of its own here.
    const char* text = strerror_r(e.os_code(), buf, sizeof buf);
    return record("Os", {{"code", leaf(std::to_string(e.os_code()))},
                         {"kind", leaf(kind)},
                         {"message", quoted_leaf(text)}});
  }
  return record("Custom", {{"kind", leaf(kind)}, {"error", quoted_leaf(e.message())}});
}

Node path_node(const std::filesystem::path& p) { return leaf(debug_path(p)); }

// io_error and incompatibility are dereferenced unchecked, so each must be set for its kind. The
// IncompatibleIndex form shows no path; its factory leaves the path empty.
Node node(const OpenReadError& e) {
  switch (e.kind) {
    case OpenReadError::Kind::FileDoesNotExist:
      return tuple("FileDoesNotExist", {path_node(e.path)});
    case OpenReadError::Kind::IoError:
      return record("IoError", {{"io_error", node(*e.io_error)}, {"filepath", path_node(e.path)}});
    case OpenReadError::Kind::IncompatibleIndex:
      return tuple("IncompatibleIndex", {leaf(e.incompatibility->message())});
  }
  // Reached only for a kind outside the enum; the same holds for the final returns of the other
  // switches in these functions.
  return leaf("");
}

Node node(const OpenWriteError& e) {
  if (e.kind == OpenWriteError::Kind::FileAlreadyExists) {
    return tuple("FileAlreadyExists", {path_node(e.path)});
  }
  return record("IoError", {{"io_error", node(*e.io_error)}, {"filepath", path_node(e.path)}});
}

Node node(const DeleteFileError& e) {
  if (e.kind == DeleteFileError::Kind::FileDoesNotExist) {
    return tuple("FileDoesNotExist", {path_node(e.path)});
  }
  return record("IoError", {{"io_error", node(*e.io_error)}, {"filepath", path_node(e.path)}});
}

// A lock error stores no path, so its IoError form is a tuple with one child and not the record
// with a path used by the file errors.
Node node(const AcquireLockError& e) {
  if (e.kind == AcquireLockError::Kind::LockBusy) return leaf("LockBusy");
  return tuple("IoError", {node(*e.io_error)});
}

// OpenDirectoryError has no factory, so whoever fills it in must set io_error for
// FailedToCreateTempDir and IoError. The FailedToCreateTempDir form leaves out the path, even if
// one is set.
Node node(const OpenDirectoryError& e) {
  switch (e.kind) {
    case OpenDirectoryError::Kind::DoesNotExist: return tuple("DoesNotExist", {path_node(e.path)});
    case OpenDirectoryError::Kind::NotADirectory:
      return tuple("NotADirectory", {path_node(e.path)});
    case OpenDirectoryError::Kind::FailedToCreateTempDir:
      return tuple("FailedToCreateTempDir", {node(*e.io_error)});
    case OpenDirectoryError::Kind::IoError:
      return record("IoError",
                    {{"io_error", node(*e.io_error)}, {"directory_path", path_node(e.path)}});
  }
  return leaf("");
}

Node type_node(DocStoreValueType t) { return leaf(std::string(doc_store_value_type_name(t))); }

// CorruptedValue needs io_error to be set, as from_io_error does. The type names are plain leaves
// and so appear without quotes.
Node node(const DeserializeError& e) {
  switch (e.kind) {
    case DeserializeError::Kind::UnsupportedType:
      return tuple("UnsupportedType", {type_node(e.expected)});
    case DeserializeError::Kind::TypeMismatch:
      return record("TypeMismatch",
                    {{"expected", type_node(e.expected)}, {"actual", type_node(e.actual)}});
    case DeserializeError::Kind::CorruptedValue:
      return tuple("CorruptedValue", {node(*e.io_error)});
    case DeserializeError::Kind::Custom: return tuple("Custom", {quoted_leaf(e.text)});
  }
  return leaf("");
}

Node node(const DateHistogramParseError& e) {
  // Indexed by the enum's numeric value, so the names must stay in the order of
  // DateHistogramParseError::Kind, and a new kind needs its name at the same position.
  static constexpr const char* kNames[] = {"UnitNotRecognized", "NumberMissing", "UnitMissing",
                                           "InvalidOffset", "OutOfBounds"};
  return tuple(kNames[static_cast<int>(e.kind)], {quoted_leaf(e.text)});
}

Node node(const AggregationError& e) {
  using K = AggregationError::Kind;
  switch (e.kind) {
    case K::InternalError: return tuple("InternalError", {quoted_leaf(e.text)});
    case K::InvalidRequest: return tuple("InvalidRequest", {quoted_leaf(e.text)});
    case K::DateHistogramParseError: return tuple("DateHistogramParseError", {node(*e.date)});
    case K::MemoryExceeded:
      // Memory figures are bytes and get a unit, while the bucket figures below are plain counts,
      // though both kinds use the same two fields.
      return record("MemoryExceeded", {{"limit", leaf(ByteCount{e.limit}.text())},
                                       {"current", leaf(ByteCount{e.current}.text())}});
    case K::BucketLimitExceeded:
      return record("BucketLimitExceeded", {{"limit", leaf(std::to_string(e.limit))},
                                            {"current", leaf(std::to_string(e.current))}});
  }
  return leaf("");
}

// Shared by the display and diagnostic forms. With path a.store and text "bad footer" it gives
// Data corruption (in file `"a.store"`): bad footer. The quotes come from debug_path, and the
// final period is added here, so a text that already ends in one shows two.
std::string corruption_text(const QuernixError& e) {
  std::string out = "Data corruption";
  if (e.path) out += " (in file `" + debug_path(*e.path) + "`)";
  out += ": " + e.text + ".";
  return out;
}

// Looked up by numeric value: the order must match QuernixError::Kind entry by entry. An insertion
// in only one of the two lists would shift the names of all later kinds.
constexpr const char* kKindNames[] = {
    "AggregationError", "OpenDirectoryError", "OpenReadError", "OpenWriteError",
    "IndexAlreadyExists", "LockFailure", "IoError", "DataCorruption", "Poisoned",
    "FieldNotFound", "InvalidArgument", "ErrorInThread", "IndexBuilderMissingArgument",
    "SchemaError", "SystemError", "IncompatibleIndex", "InternalError", "DeserializeError"};

// The outer name is the kind, and the payload becomes its child, so a missing file reads
// OpenReadError(FileDoesNotExist("x")). Text kinds are quoted; the corruption and incompatibility
// sentences go in as they are.
Node node(const QuernixError& e) {
  using K = QuernixError::Kind;
  const std::string name = kKindNames[static_cast<int>(e.kind)];
  switch (e.kind) {
    case K::AggregationError: return tuple(name, {node(*e.aggregation)});
    case K::OpenDirectoryError: return tuple(name, {node(*e.open_directory)});
    case K::OpenReadError: return tuple(name, {node(*e.open_read)});
    case K::OpenWriteError: return tuple(name, {node(*e.open_write)});
    case K::IndexAlreadyExists:
    case K::Poisoned: return leaf(name);
    case K::LockFailure: return tuple(name, {node(*e.lock), optional_text(e.lock_message)});
    case K::IoError: return tuple(name, {node(*e.io_error)});
    case K::DataCorruption: return tuple(name, {leaf(corruption_text(e))});
    case K::IncompatibleIndex: return tuple(name, {leaf(e.incompatibility->message())});
    case K::DeserializeError: return tuple(name, {node(*e.deserialize)});
    case K::FieldNotFound:
    case K::InvalidArgument:
    case K::ErrorInThread:
    case K::IndexBuilderMissingArgument:
    case K::SchemaError:
    case K::SystemError:
    case K::InternalError: return tuple(name, {quoted_leaf(e.text)});
  }
  return leaf(name);
}

}  // namespace

std::string IoError::debug(bool multi_line) const { return render(node(*this), multi_line); }

IoError invalid_data(std::string message) {
  return IoError::custom(IoErrorKind::InvalidData, std::move(message));
}
IoError unexpected_eof(std::string message) {
  return IoError::custom(IoErrorKind::UnexpectedEof, std::move(message));
}

// The values fill major, minor, patch and index format, in that order.
Version current_version() { return Version{0, 22, 1, 6}; }

Incompatibility Incompatibility::index_mismatch(Version library, Version index) {
  Incompatibility i;
  i.kind = Kind::IndexMismatch;
  i.library_version = library;
  i.index_version = index;
  return i;
}

Incompatibility Incompatibility::compression_mismatch(std::string library, std::string index) {
  Incompatibility i;
  i.kind = Kind::CompressionMismatch;
  i.library_compressor = std::move(library);
  i.index_compressor = std::move(index);
  return i;
}

// Both version numbers in the first sentence are index formats, not releases. The release advised
// comes from the index: for a library at format 6 and an index written by 0.21 at format 5, the
// advice names format 5 and "0.21.x". The patch number is not shown.
std::string Incompatibility::message() const {
  if (kind == Kind::CompressionMismatch) {
    return "Library was compiled with " + library_compressor + " compression, index was " +
           "compressed with " + index_compressor + ". Change the feature flag to " +
           index_compressor + " and rebuild the library";
  }
  return "Library version: " + std::to_string(library_version.index_format_version) +
         ", index version: " + std::to_string(index_version.index_format_version) +
         ". Change quernix to a version compatible with index format " +
         std::to_string(index_version.index_format_version) + " (e.g. " +
         std::to_string(index_version.major) + "." + std::to_string(index_version.minor) +
         ".x) and rebuild your project.";
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // Reading bytes as unsigned matters: with a signed char, bytes from 0x80 up would be negative
  // and count as control characters. As it is, they pass through unchanged, which keeps UTF-8 text
  // readable.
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

// On POSIX native() is the path's own byte string, so no conversion takes place before quoting.
std::string debug_path(const std::filesystem::path& path) { return debug_quote(path.native()); }

OpenReadError OpenReadError::file_does_not_exist(std::filesystem::path p) {
  return {Kind::FileDoesNotExist, std::move(p), std::nullopt, std::nullopt};
}
OpenReadError OpenReadError::io(quernix::IoError e, std::filesystem::path p) {
  return {Kind::IoError, std::move(p), std::move(e), std::nullopt};
}
OpenReadError OpenReadError::incompatible(Incompatibility i) {
  return {Kind::IncompatibleIndex, {}, std::nullopt, std::move(i)};
}
std::string OpenReadError::debug(bool multi_line) const {
  return render(node(*this), multi_line);
}

OpenWriteError OpenWriteError::file_already_exists(std::filesystem::path p) {
  return {Kind::FileAlreadyExists, std::move(p), std::nullopt};
}
OpenWriteError OpenWriteError::io(quernix::IoError e, std::filesystem::path p) {
  return {Kind::IoError, std::move(p), std::move(e)};
}
std::string OpenWriteError::debug(bool multi_line) const {
  return render(node(*this), multi_line);
}

DeleteFileError DeleteFileError::file_does_not_exist(std::filesystem::path p) {
  return {Kind::FileDoesNotExist, std::move(p), std::nullopt};
}
DeleteFileError DeleteFileError::io(quernix::IoError e, std::filesystem::path p) {
  return {Kind::IoError, std::move(p), std::move(e)};
}
std::string DeleteFileError::debug(bool multi_line) const {
  return render(node(*this), multi_line);
}

AcquireLockError AcquireLockError::busy() { return {Kind::LockBusy, std::nullopt}; }
AcquireLockError AcquireLockError::io(quernix::IoError e) { return {Kind::IoError, std::move(e)}; }
std::string AcquireLockError::debug(bool multi_line) const {
  return render(node(*this), multi_line);
}

std::string OpenDirectoryError::debug(bool multi_line) const {
  return render(node(*this), multi_line);
}

// A table lookup by numeric value, so the order must follow DocStoreValueType. The type must be
// one of its enumerators, since the index is not checked.
std::string_view doc_store_value_type_name(DocStoreValueType type) {
  static constexpr std::string_view kNames[] = {
      "Null", "String", "U64",  "I64",       "F64",   "DateTime", "Facet",
      "Bytes", "IpAddr", "Bool", "PreTokStr", "Array", "Object",   "JSONObject"};
  return kNames[static_cast<int>(type)];
}

// Sets both type fields to the same value, but the texts for this kind read only expected.
DeserializeError DeserializeError::unsupported_type(DocStoreValueType type) {
  DeserializeError d;
  d.kind = Kind::UnsupportedType;
  d.expected = type;
  d.actual = type;
  return d;
}

DeserializeError DeserializeError::from_io_error(IoError e) {
  DeserializeError d;
  d.kind = Kind::CorruptedValue;
  d.io_error = std::move(e);
  return d;
}

DeserializeError DeserializeError::type_mismatch(DocStoreValueType expected,
                                                 DocStoreValueType actual) {
  DeserializeError d;
  d.kind = Kind::TypeMismatch;
  d.expected = expected;
  d.actual = actual;
  return d;
}

DeserializeError DeserializeError::custom(std::string text) {
  DeserializeError d;
  d.kind = Kind::Custom;
  d.text = std::move(text);
  return d;
}

std::string DeserializeError::message() const {
  switch (kind) {
    case Kind::UnsupportedType:
      return "Unsupported Type: " + std::string(doc_store_value_type_name(expected)) +
             " cannot be deserialized from the given visitor";
    case Kind::TypeMismatch:
      return "Type Mismatch: Expected " + std::string(doc_store_value_type_name(expected)) +
             " but found " + std::string(doc_store_value_type_name(actual));
    case Kind::CorruptedValue:
      // Without an io_error this sentence ends after the colon. The diagnostic form has no such
      // fallback and needs the payload.
      return "The value could not be read: " + (io_error ? io_error->message() : std::string());
    case Kind::Custom: return text;
  }
  return text;
}

std::string DeserializeError::debug(bool multi_line) const {
  return render(node(*this), multi_line);
}

std::string DateHistogramParseError::debug(bool multi_line) const {
  return render(node(*this), multi_line);
}

// Limits print by kind: a memory limit of 500,000,000 reads "500.00 MB", a bucket limit of 65000
// reads "65000". The date kind needs its date payload, whose diagnostic form is embedded.
std::string AggregationError::message() const {
  switch (kind) {
    case Kind::InternalError: return "InternalError: " + text;
    case Kind::InvalidRequest: return "InvalidRequest: " + text;
    case Kind::DateHistogramParseError: return "Date histogram parse error: " + date->debug();
    case Kind::MemoryExceeded:
      return "Aborting aggregation because memory limit was exceeded. Limit: " +
             ByteCount{limit}.text() + ", Current: " + ByteCount{current}.text();
    case Kind::BucketLimitExceeded:
      return "Aborting aggregation because bucket limit was exceeded. Limit: " +
             std::to_string(limit) + ", Current: " + std::to_string(current);
  }
  return text;
}

std::string AggregationError::debug(bool multi_line) const {
  return render(node(*this), multi_line);
}

QuernixError QuernixError::io(quernix::IoError e) {
  QuernixError q = simple(Kind::IoError);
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
// Does not check the kind. The text shows up for the kinds from FieldNotFound to InternalError
// that carry one, and for DataCorruption; for the others it is stored but not printed.
QuernixError QuernixError::with_text(Kind kind, std::string text) {
  QuernixError q = simple(kind);
  q.text = std::move(text);
  return q;
}
// Base of the other factories: it sets the kind and leaves all payloads empty. That is complete
// for IndexAlreadyExists and Poisoned. A kind with a nested error must get its payload before
// message() or debug() is called.
QuernixError QuernixError::simple(Kind kind) {
  QuernixError q;
  q.kind = kind;
  return q;
}
// The optional message goes into lock_message and not into text, because only lock_message is
// printed for this kind.
QuernixError QuernixError::lock_failure(quernix::AcquireLockError e,
                                        std::optional<std::string> message) {
  QuernixError q = simple(Kind::LockFailure);
  q.lock = std::move(e);
  q.lock_message = std::move(message);
  return q;
}
QuernixError QuernixError::incompatible(Incompatibility i) {
  QuernixError q = simple(Kind::IncompatibleIndex);
  q.incompatibility = std::move(i);
  return q;
}
// This and the overloads below pair the kind with the one payload that the printing code reads for
// it, so their results can be printed at once.
QuernixError QuernixError::from(quernix::OpenReadError e) {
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
QuernixError QuernixError::from(quernix::DeserializeError e) {
  QuernixError q = simple(Kind::DeserializeError);
  q.deserialize = std::move(e);
  return q;
}
QuernixError QuernixError::from(quernix::AggregationError e) {
  QuernixError q = simple(Kind::AggregationError);
  q.aggregation = std::move(e);
  return q;
}

// Wrapped open errors appear in their one-line diagnostic form, as in Failed to open file for
// read: 'FileDoesNotExist("x")'. Aggregation, incompatibility and deserialize errors contribute
// their own display sentences instead.
std::string QuernixError::message() const {
  switch (kind) {
    case Kind::AggregationError: return aggregation->message();
    case Kind::OpenDirectoryError:
      return "Failed to open the directory: '" + open_directory->debug() + "'";
    case Kind::OpenReadError: return "Failed to open file for read: '" + open_read->debug() + "'";
    case Kind::OpenWriteError:
      return "Failed to open file for write: '" + open_write->debug() + "'";
    case Kind::IndexAlreadyExists: return "Index already exists";
    // The optional text keeps its diagnostic form even here: a busy lock ends in "LockBusy. None"
    // without a text and in LockBusy. Some("in use") with one.
    case Kind::LockFailure:
      return "Failed to acquire Lockfile: " + lock->debug() + ". " +
             render(optional_text(lock_message), false);
    case Kind::IoError: return "An IO error occurred: '" + io_error->message() + "'";
    // corruption_text brings its own prefix and period, so the result reads Data corrupted: 'Data
    // corruption: bad footer.' when no file is known.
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
    case Kind::DeserializeError: return "Deserialize error: " + deserialize->message();
  }
  return {};
}

std::string QuernixError::debug(bool multi_line) const { return render(node(*this), multi_line); }

}  // namespace quernix
