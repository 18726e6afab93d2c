// Damaged bytes for every opener: whatever a mutation does, opening either fails or yields a
// column whose every read stays inside its bytes (AddressSanitizer watches the reads).

#include <gtest/gtest.h>

#include <random>

#include "quernix/columnar/columnar_file.h"

namespace quernix::columnar {
namespace {

// Reads every document of the file the way a fast-field user does: the index's rows of each
// document id below the file's row count, then their values.
template <class T>
void read_everything(const Column<T>& c, uint32_t num_rows) {
  std::vector<DocId> docs;
  for (uint32_t d = 0; d < num_rows; ++d) {
    RowRange rows = c.index.value_row_ids(d);
    for (RowId r = rows.start; r < rows.end; ++r) (void)c.values->get_val(r);
  }
  if (c.values->num_vals() > 0) {
    c.get_docids_for_value_range(c.min_value(), c.max_value(), 0, num_rows, docs);
  }
}

void read_dynamic(const DynamicColumn& column, uint32_t num_rows) {
  std::visit([&](const auto& c) {
    using C = std::decay_t<decltype(c)>;
    if constexpr (std::is_same_v<C, BytesColumn>) {
      read_everything(c.ordinals, num_rows);
      for (uint32_t r = 0; r < c.ordinals.values->num_vals(); ++r) (void)c.term(c.ordinals.values->get_val(r));
    } else if constexpr (std::is_same_v<C, StrColumn>) {
      read_everything(c.bytes.ordinals, num_rows);
    } else {
      read_everything(c, num_rows);
    }
  }, column);
}

TEST(ColumnarCorruption, MutatedFilesNeverReadOutOfBounds) {
  std::mt19937_64 rng(1234);
  ColumnarWriter w;
  for (uint32_t d = 0; d < 700; ++d) {
    if (d % 3) {
      ASSERT_TRUE(w.record_numerical(d, "opt", NumericalValue::u64(rng() % 5000)));
    }
    ASSERT_TRUE(w.record_numerical(d, "full", NumericalValue::i64(static_cast<int64_t>(d) * 1000 - 7)));
    for (uint32_t k = 0; k < d % 3; ++k) {
      ASSERT_TRUE(w.record_numerical(d, "multi", NumericalValue::f64(d * 0.5)));
    }
    ASSERT_TRUE(w.record_bool(d, "flag", d % 2 == 0));
    ASSERT_TRUE(w.record_datetime(d, "when", static_cast<int64_t>(d) * 1'000'000'000));
    ASSERT_TRUE(w.record_ip_addr(d, "ip", u128_to_ip((U128{0xFFFF} << 32) + d % 17)));
    ASSERT_TRUE(w.record_str(d, "tag", "t" + std::to_string(d % 29)));
  }
  const auto good = *write_columnar_file(w, 700);
  int opened = 0, refused = 0;
  for (int round = 0; round < 1500; ++round) {
    auto bytes = good;
    switch (round % 4) {
      case 0:
        for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) {
          bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
        break;
      case 1: bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng() % 2 ? 0xFF : 0x00); break;
      case 2:
        // A larger row count in the footer: every column then covers fewer documents.
        bytes[bytes.size() - 11] = static_cast<uint8_t>(4 + rng() % 60);
        break;
      default: bytes.resize(rng() % bytes.size()); break;
    }
    auto reader = ColumnarReader::open(OwnedBytes::from_vector(std::move(bytes)));
    if (!reader) {
      ++refused;
      continue;
    }
    auto entries = reader->list_columns();
    if (!entries) {
      ++refused;
      continue;
    }
    for (const auto& e : *entries) {
      auto column = reader->open_column(e.handle);
      if (!column) {
        ++refused;
        continue;
      }
      ++opened;
      read_dynamic(*column, reader->num_rows());
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace quernix::columnar
