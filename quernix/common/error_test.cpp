/*
 * These tests pin the exact wording of the engine's errors in two forms, message() for display and
 * debug() for diagnostics, by building each error through its factory functions and comparing
 * whole strings. The later tests cover small value types: byte counts, dates, bitsets with their
 * views, and shared byte buffers. No state is shared between tests, so each can run alone.
 */
#include "quernix/common/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "quernix/common/bitset.h"
#include "quernix/common/byte_count.h"
#include "quernix/common/owned_bytes.h"

namespace quernix {
namespace {

using K = QuernixError::Kind;

// Whole messages are compared, so a change in quoting, escaping or punctuation fails here as much
// as a change in wording.
TEST(QuernixErrorTest, DisplayTexts) {
  // The limits default to 0 because only the memory and bucket kinds print them; those two in turn
  // pass an empty text.
  auto agg = [](AggregationError::Kind k, std::string text, uint64_t limit = 0,
                uint64_t current = 0) {
    return QuernixError::from(AggregationError{k, std::move(text), std::nullopt, limit, current});
  };
  using A = AggregationError::Kind;
  // Built by hand because the helper above passes std::nullopt for the nested date error.
  AggregationError date{A::DateHistogramParseError, {}, DateHistogramParseError{
      DateHistogramParseError::Kind::UnitNotRecognized, "7x"}, 0, 0};
  const std::pair<QuernixError, std::string> cases[] = {
      {QuernixError::with_text(K::InvalidArgument,
                               "Merge operation sent for segments that are not all uncommitted "
                               "or committed."),
       "An invalid argument was passed: 'Merge operation sent for segments that are not all "
       "uncommitted or committed.'"},
      {QuernixError::with_text(K::SystemError, "Segment updater killed"),
       "System error.'Segment updater killed'"},
      {QuernixError::simple(K::IndexAlreadyExists), "Index already exists"},
      {QuernixError::simple(K::Poisoned),
       "A thread holding the locked panicked and poisoned the lock"},
      {QuernixError::from(AcquireLockError::busy()), "Failed to acquire Lockfile: LockBusy. None"},
      {QuernixError::lock_failure(AcquireLockError::busy(), "a \"q\\"),
       "Failed to acquire Lockfile: LockBusy. Some(\"a \\\"q\\\\\")"},
      {QuernixError::lock_failure(AcquireLockError::io(invalid_data("no"))),
       "Failed to acquire Lockfile: IoError(Custom { kind: InvalidData, error: \"no\" }). None"},
      {QuernixError::data_corruption(std::nullopt, "bad block"),
       "Data corrupted: 'Data corruption: bad block.'"},
      {QuernixError::data_corruption(".managed.json", "x"),
       "Data corrupted: 'Data corruption (in file `\".managed.json\"`): x.'"},
      {QuernixError::from_io_error(invalid_data("oops")), "An IO error occurred: 'oops'"},
      {QuernixError::with_text(K::FieldNotFound, "title"), "The field does not exist: 'title'"},
      {QuernixError::with_text(K::ErrorInThread, "t"), "An error occurred in a thread: 't'"},
      {QuernixError::with_text(K::IndexBuilderMissingArgument, "schema"),
       "Missing required index builder argument when open/create index: 'schema'"},
      {QuernixError::with_text(K::SchemaError, "s"), "Schema error: 's'"},
      {QuernixError::with_text(K::InternalError, "i"), "Internal error: 'i'"},
      {QuernixError::incompatible(Incompatibility::compression_mismatch("lz4", "zstd")),
       "Library was compiled with lz4 compression, index was compressed with zstd. Change the "
       "feature flag to zstd and rebuild the library"},
      {QuernixError::from(DeserializeError::type_mismatch(DocStoreValueType::U64,
                                                          DocStoreValueType::String)),
       "Deserialize error: Type Mismatch: Expected U64 but found String"},
      {QuernixError::from(DeserializeError::unsupported_type(DocStoreValueType::Date)),
       "Deserialize error: Unsupported Type: DateTime cannot be deserialized from the given "
       "visitor"},
      {QuernixError::from(DeserializeError::from_io_error(unexpected_eof("short"))),
       "Deserialize error: The value could not be read: short"},
      {QuernixError::from(DeserializeError::custom("c")), "Deserialize error: c"},
      {agg(A::InternalError, "x"), "InternalError: x"},
      {agg(A::InvalidRequest, "y"), "InvalidRequest: y"},
      {QuernixError::from(date), "Date histogram parse error: UnitNotRecognized(\"7x\")"},
      {agg(A::MemoryExceeded, {}, 1'500'000, 999),
       "Aborting aggregation because memory limit was exceeded. Limit: 1.50 MB, Current: 999 B"},
      {agg(A::BucketLimitExceeded, {}, 65000, 65001),
       "Aborting aggregation because bucket limit was exceeded. Limit: 65000, Current: 65001"},
      {QuernixError::from(OpenDirectoryError{OpenDirectoryError::Kind::DoesNotExist, "/x", {}}),
       "Failed to open the directory: 'DoesNotExist(\"/x\")'"},
      {QuernixError::from(OpenWriteError::file_already_exists("a.idx")),
       "Failed to open file for write: 'FileAlreadyExists(\"a.idx\")'"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports each row that differs.
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

// A kind without data prints as its bare name, and other kinds wrap their content in parentheses
// or braces. With debug(true) each nested level goes on its own lines, indented by four more
// spaces and with a comma after each entry.
TEST(QuernixErrorTest, DiagnosticForms) {
  // The quotes inside this text show that it is escaped once, however many errors are wrapped
  // around it.
  const auto io = invalid_data("bad \"x\"");
  // The same I/O error is followed by filepath in a file error but by directory_path in a
  // directory error. The corruption row carries its display sentence unquoted inside the
  // parentheses.
  const std::pair<std::string, std::string> cases[] = {
      {QuernixError::simple(K::IndexAlreadyExists).debug(), "IndexAlreadyExists"},
      {QuernixError::from(AcquireLockError::busy()).debug(), "LockFailure(LockBusy, None)"},
      {QuernixError::with_text(K::SchemaError, "a\nb").debug(), "SchemaError(\"a\\nb\")"},
      {QuernixError::data_corruption("f", "c").debug(),
       "DataCorruption(Data corruption (in file `\"f\"`): c.)"},
      {OpenReadError::io(io, "p.idx").debug(),
       "IoError { io_error: Custom { kind: InvalidData, error: \"bad \\\"x\\\"\" }, filepath: "
       "\"p.idx\" }"},
      {OpenDirectoryError{OpenDirectoryError::Kind::IoError, "d", io}.debug(),
       "IoError { io_error: Custom { kind: InvalidData, error: \"bad \\\"x\\\"\" }, "
       "directory_path: \"d\" }"},
      {QuernixError::from(DeserializeError::type_mismatch(DocStoreValueType::U64,
                                                          DocStoreValueType::Bool))
           .debug(),
       "DeserializeError(TypeMismatch { expected: U64, actual: Bool })"},
      {QuernixError::from(AggregationError{AggregationError::Kind::MemoryExceeded, {}, {}, 1, 2})
           .debug(),
       "AggregationError(MemoryExceeded { limit: 1 B, current: 2 B })"},
      {QuernixError::from(OpenReadError::io(io, "p")).debug(true),
       "OpenReadError(\n"
       "    IoError {\n"
       "        io_error: Custom {\n"
       "            kind: InvalidData,\n"
       "            error: \"bad \\\"x\\\"\",\n"
       "        },\n"
       "        filepath: \"p\",\n"
       "    },\n"
       ")"},
      {QuernixError::lock_failure(AcquireLockError::busy(), "m").debug(true),
       "LockFailure(\n    LockBusy,\n    Some(\n        \"m\",\n    ),\n)"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // An OS error shows its number, kind and the system's text.
  EXPECT_EQ(IoError::from_errno(ENOENT).debug().rfind("Os { code: 2, kind: NotFound, message: ", 0),
            0u);
}

// An incompatible index met while opening a file remains an open error: the incompatibility is
// quoted inside the outer message and does not replace the kind.
TEST(QuernixErrorTest, OpenErrorsKeepTheirKind) {
  // The last number of Version is the index format, so {0, 21, 0, 3} yields both "index version:
  // 3" and "0.21.x". The 6 in the expected texts comes from current_version(), so they must change
  // together with it.
  auto inc = Incompatibility::index_mismatch(current_version(), Version{0, 21, 0, 3});
  auto e = QuernixError::from(OpenReadError::incompatible(inc));
  EXPECT_EQ(e.kind, K::OpenReadError);
  EXPECT_EQ(e.message(),
            "Failed to open file for read: 'IncompatibleIndex(Library version: 6, index version: "
            "3. Change quernix to a version compatible with index format 3 (e.g. 0.21.x) and "
            "rebuild your project.)'");
  // The same Incompatibility raised directly prints its sentence alone, without the file prefix or
  // the variant name.
  EXPECT_EQ(QuernixError::incompatible(inc).message(),
            "Library version: 6, index version: 3. Change quernix to a version compatible with "
            "index format 3 (e.g. 0.21.x) and rebuild your project.");
  auto r = QuernixError::from(OpenReadError::file_does_not_exist("a.idx"));
  EXPECT_EQ(r.message(), "Failed to open file for read: 'FileDoesNotExist(\"a.idx\")'");
  // Copies share the I/O error.
  auto a = QuernixError::from_io_error(unexpected_eof("x"));
  auto b = a;
  // Addresses are compared because two separate error objects with equal text would pass a
  // comparison of the texts.
  EXPECT_EQ(&a.io_error->message(), &b.io_error->message());
}

// Units step by 1000, not 1024. Below the first step the count is whole (999 B); from there on it
// has two decimals (1.00 KB).
TEST(CommonValuesTest, ByteCountTexts) {
  const std::pair<uint64_t, const char*> cases[] = {{0, "0 B"},
                                                    {999, "999 B"},
                                                    {1000, "1.00 KB"},
                                                    {1'500'000, "1.50 MB"},
                                                    {1'000'000'000'000'000ull, "1.00 PB"}};
  for (auto [n, text] : cases) EXPECT_EQ(ByteCount{n}.text(), text);
}

// The argument counts nanoseconds from the start of 1970. Trailing zeros of the fraction are
// dropped, and a zero fraction disappears together with its point.
TEST(CommonValuesTest, DateTimeDebugText) {
  EXPECT_EQ(datetime_debug_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(datetime_debug_text(1'500'000'000), "1970-01-01T00:00:01.5Z");
  // Times before 1970 must round down to the earlier second, so that the fraction stays positive:
  // -1 is .999999999 of the second before.
  EXPECT_EQ(datetime_debug_text(-1), "1969-12-31T23:59:59.999999999Z");
  // Checks the leap day of a century year, which exists because 2000 is divisible by 400.
  EXPECT_EQ(datetime_debug_text(951'782'400'000'000'000), "2000-02-29T00:00:00Z");
}

// The maximum value is an exclusive bound, and ids are packed 64 to a word, so the interesting
// cases lie around multiples of 64.
TEST(CommonValuesTest, FullBitSetsAndViews) {
  EXPECT_TRUE(BitSet::with_max_value_and_full(0).words().empty());
  EXPECT_EQ(BitSet::with_max_value_and_full(64).words(), std::vector<uint64_t>{~0ull});
  // One id spills into a second word. The other 63 bits there must stay clear, or ids at or above
  // the bound would appear as members.
  auto s65 = BitSet::with_max_value_and_full(65);
  EXPECT_EQ(s65.words(), (std::vector<uint64_t>{~0ull, 1}));
  EXPECT_EQ(s65.len(), 65u);

  // The ids lie on both sides of a word edge and at the two ends of the range; 129 is the largest
  // id that a bound of 130 admits.
  auto s = BitSet::with_max_value(130);
  for (uint32_t id : {0u, 63u, 64u, 129u}) s.insert(id);
  // A repeated insert must leave the count at four.
  s.insert(64);
  EXPECT_EQ(s.len(), 4u);
  // A view with a smaller bound skips the ids at or above it.
  BitSetView v(OwnedBytes::from_vector(s.serialize()), 100);
  // The bound 100 falls inside the second word, so 64 from that word is kept while 129 is left
  // out.
  EXPECT_EQ(v.ids(), (std::vector<uint32_t>{0, 63, 64}));
  EXPECT_FALSE(v.contains(129));
  // A view over fewer bytes than its bound needs reads nothing beyond them.
  BitSetView short_view(OwnedBytes::from_vector({0xFF, 0xFF}), 1000);
  // No id is reported, although all sixteen bits present are set.
  EXPECT_TRUE(short_view.ids().empty());
  EXPECT_FALSE(short_view.contains(3));
}

// The debug text lists at most ten bytes, while len gives the real size, as the buffer of twelve
// shows.
TEST(CommonValuesTest, OwnedBytesDebugAndSlicing) {
  std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(OwnedBytes::from_vector(nine).debug(), "OwnedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9], len=9)");
  std::vector<uint8_t> twelve(12, 0);
  EXPECT_EQ(OwnedBytes::from_vector(twelve).debug(),
            "OwnedBytes([0, 0, 0, 0, 0, 0, 0, 0, 0, 0], len=12)");
  auto b = OwnedBytes::from_vector(nine);
  // The end is exclusive, so this takes the bytes at indexes 2, 3 and 4.
  auto part = b.slice(2, 5);
  b = OwnedBytes();
  EXPECT_EQ(part.to_vector(), (std::vector<uint8_t>{3, 4, 5}));  // the owner is shared
  // Bounds count from the start of the slice, which has three bytes; an end of 4 is refused even
  // though the buffer behind it holds nine. The next call is refused because its end lies before
  // its start.
  EXPECT_THROW(part.slice(2, 4), Panic);
  EXPECT_THROW(part.slice(2, 1), Panic);
}

}  // namespace
}  // namespace quernix
