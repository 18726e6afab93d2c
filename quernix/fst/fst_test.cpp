/*
 * Builds FSTs from ordered maps and checks that reading them back gives what the map gives. Small
 * cases pin exact bytes and sizes, while seeded random models compare lookups, lower bounds,
 * bounded streams and automaton streams with answers worked out from the map. The last test cuts
 * and flips bytes of a good FST and requires every read to end in a result or a lasting error. The
 * generators have fixed seeds, so a failure can be repeated.
 */
#include "quernix/fst/fst.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "quernix/fst/fst_builder.h"

namespace quernix {
namespace {

using Bytes = std::vector<uint8_t>;
using Model = std::map<std::string, uint64_t>;

// std::string compares its characters as unsigned bytes, so the map already hands out keys in the
// order insert demands, even for bytes above 127.
Bytes fst_build(const Model& m) {
  FstBuilder b;
  for (const auto& [k, v] : m) EXPECT_TRUE(b.insert(k, v));
  return b.finish();
}

// Only a view: a temporary string made from a literal lives just to the end of the full
// expression.
std::span<const uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// value() throws on a failed open, which fails the test at once.
Fst fst_open(const Bytes& b) { return Fst::open(OwnedBytes::from_vector(b)).value(); }

TEST(FstTest, GoldenSmallFsts) {
  Bytes empty = fst_build({});
  // 16 bytes of header, a 3-byte root and 16 bytes of trailer. The root holds a sizes byte, a
  // count byte and a state byte, all zero, so its address is 16 + 2 = 18.
  ASSERT_EQ(empty.size(), 35u);
  EXPECT_EQ(Bytes(empty.begin() + 16, empty.begin() + 19), (Bytes{0x00, 0x00, 0x00}));
  Fst e = fst_open(empty);
  EXPECT_EQ(e.root_address(), 18u);
  EXPECT_EQ(e.len(), 0u);
  EXPECT_FALSE(e.get(as_span("")).value());

  Bytes only_empty = fst_build({{"", 0}});
  // A final root without output or transitions is the empty final node, which takes no bytes: 16 +
  // 16 = 32.
  ASSERT_EQ(only_empty.size(), 32u);
  Fst oe = fst_open(only_empty);
  EXPECT_EQ(oe.root_address(), 0u);
  // An empty optional does not equal 0, so this also proves that the key is present.
  EXPECT_EQ(oe.get(as_span("")).value(), 0u);

  // 'a' -> 1, 'ab' -> 2: root "one" on 'a' with output 1; then a final "any" node, final output
  // 0, with one transition on 'b' carrying 1 to address 0.
  Bytes ab = fst_build({{"a", 1}, {"ab", 2}});
  Fst f = fst_open(ab);
  auto root = f.node(f.root_address()).value();
  EXPECT_FALSE(root.is_final());
  ASSERT_EQ(root.transition_count(), 1u);
  auto t = root.transition(0);
  EXPECT_EQ(t.input, 'a');
  EXPECT_EQ(t.output, 1u);
  EXPECT_EQ(ab[f.root_address()], 0x80 | 5);  // 'a' is common input 5
  auto inner = f.node(t.target).value();
  EXPECT_TRUE(inner.is_final());
  EXPECT_EQ(inner.final_output(), 0u);
  ASSERT_EQ(inner.transition_count(), 1u);
  EXPECT_EQ(inner.transition(0).input, 'b');
  EXPECT_EQ(inner.transition(0).output, 1u);
  EXPECT_EQ(inner.transition(0).target, 0u);
  EXPECT_EQ(ab[t.target], 0x40 | 1);
  // The output is the sum along the path: 1 on 'a' plus 1 on 'b'.
  EXPECT_EQ(f.get(as_span("ab")).value(), 2u);
}

// The sizes sit on both sides of the format's limits: the index starts at 33 transitions, the
// count byte at 64, and 256 no longer fits in that byte.
TEST(FstTest, WideNodesUseTheIndexAndCountByte) {
  for (int n : {32, 33, 64, 255, 256}) {
    FstBuilder b;
    for (int c = 0; c < n; ++c) {
      uint8_t key[1] = {static_cast<uint8_t>(c)};
      ASSERT_TRUE(b.insert(std::span<const uint8_t>(key, 1), static_cast<uint64_t>(c)));
    }
    Bytes bytes = b.finish();
    Fst f = fst_open(bytes);
    uint64_t root = f.root_address();
    if (n >= 64) {
      EXPECT_EQ(bytes[root - 1], n == 256 ? 1 : n);  // count byte
    }
    // 33 and more transitions carry the 256-byte index.
    EXPECT_EQ(bytes.size() > 300, n > 32) << n;
    for (int c = 0; c < n; ++c) {
      uint8_t key[1] = {static_cast<uint8_t>(c)};
      ASSERT_EQ(f.get(std::span<const uint8_t>(key, 1)).value(), static_cast<uint64_t>(c));
    }
    // The first byte leads to the empty final node, which has no way on, so the longer key must be
    // absent.
    uint8_t missing[2] = {0, 0};
    EXPECT_FALSE(f.get(std::span<const uint8_t>(missing, 2)).value());
  }
}

TEST(FstTest, InsertErrors) {
  FstBuilder b;
  ASSERT_TRUE(b.insert("c", 0));
  // The different output does not matter: the key alone makes it a duplicate.
  auto dup = b.insert("c", 1);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "Error inserting duplicate key: c.");
  // The message names "c" as the previous key, so the failed insert above left the builder's state
  // alone.
  auto ooo = b.insert("b", 1);
  ASSERT_FALSE(ooo);
  EXPECT_EQ(ooo.error().message(),
            "Error inserting out-of-order key: b. (Previous key was c.) Keys must be\n"
            "inserted in lexicographic order.");
  FstBuilder raw;
  // 0xFF is never valid UTF-8, so the message lists byte values instead of text.
  const uint8_t bad[] = {0xFF};
  ASSERT_TRUE(raw.insert(std::span<const uint8_t>(bad, 1), 0));
  EXPECT_EQ(raw.insert(std::span<const uint8_t>(bad, 1), 0).error().message(),
            "Error inserting duplicate key: [255].");
}

TEST(FstTest, OpenErrors) {
  // One byte short of the smallest FST, which is header and trailer alone.
  EXPECT_EQ(Fst::open(OwnedBytes::from_vector(Bytes(31, 0))).error().kind, FstError::Kind::Format);
  Bytes v3 = fst_build({{"x", 1}});
  // The version is stored low byte first, so this one byte turns 2 into 3.
  v3[0] = 3;
  auto e = Fst::open(OwnedBytes::from_vector(v3));
  ASSERT_FALSE(e);
  // Compares the first sentence only; any text after it is left open.
  EXPECT_EQ(e.error().message().substr(0, 61),
            "Error opening FST: expected API version 2, got API version 3.");
  Bytes ok = fst_build({{"x", 1}});
  EXPECT_EQ(Fst::open_typed(OwnedBytes::from_vector(ok), 1).error().message(),
            "Error opening FST: expected type 1, got type 0.");
}

// Draws until there are n distinct keys, so n must stay below what the alphabet allows: two
// letters and lengths 0 to 12 give 8191 keys. At least a third of the draws have output 0, which
// reaches the forms that store no output.
Model random_model(std::mt19937& rng, size_t n, int alphabet) {
  Model m;
  while (m.size() < n) {
    std::string k;
    size_t len = rng() % 13;
    for (size_t i = 0; i < len; ++i) k += static_cast<char>(rng() % alphabet);
    m[k] = rng() % 3 == 0 ? 0 : rng() % 100000;
  }
  return m;
}

TEST(FstTest, LookupsStreamsAndLowerBoundsMatchAMap) {
  std::mt19937 rng(11);
  for (int alphabet : {2, 26, 256}) {
    for (size_t n : {1u, 10u, 500u, 3000u}) {
      Model m = random_model(rng, n, alphabet);
      Fst f = fst_open(fst_build(m));
      EXPECT_EQ(f.len(), m.size());
      for (const auto& [k, v] : m) ASSERT_EQ(f.get(as_span(k)).value(), v) << k;
      FstStream s(f);
      auto it = m.begin();
      // Walking the map in step checks order, keys and outputs together; the check after the loop
      // catches a stream that ends too early.
      while (s.next().value()) {
        ASSERT_NE(it, m.end());
        ASSERT_EQ(std::string(s.key().begin(), s.key().end()), it->first);
        ASSERT_EQ(s.output(), it->second);
        ++it;
      }
      EXPECT_EQ(it, m.end());
      for (int probe = 0; probe < 300; ++probe) {
        std::string q;
        size_t len = rng() % 9;
        for (size_t i = 0; i < len; ++i) q += static_cast<char>(rng() % alphabet);
        auto expect = m.lower_bound(q);
        auto got = f.lower_bound(as_span(q)).value();
        // The probe lies above every stored key, so there must be no answer.
        if (expect == m.end()) {
          ASSERT_FALSE(got) << q;
        } else {
          ASSERT_TRUE(got) << q;
          ASSERT_EQ(std::string(got->first.begin(), got->first.end()), expect->first);
          ASSERT_EQ(got->second, expect->second);
        }
        if (!m.contains(q)) {
          ASSERT_FALSE(f.get(as_span(q)).value());
        }
      }
    }
  }
}

// Takes the stream by value but not its FST, which must stay alive. A stream error throws from
// value().
std::vector<std::pair<std::string, uint64_t>> drain(FstStream s) {
  std::vector<std::pair<std::string, uint64_t>> out;
  while (s.next().value()) out.emplace_back(std::string(s.key().begin(), s.key().end()), s.output());
  return out;
}

// About half the bounds come from stored keys, some cut by one byte, so that edges fall on or just
// beside real keys. The empty-model test also avoids a remainder by zero.
KeyBound random_bound(std::mt19937& rng, const Model& m, int alphabet) {
  std::string k;
  if (!m.empty() && rng() % 2) {
    auto it = m.begin();
    std::advance(it, static_cast<long>(rng() % m.size()));
    k = it->first;
    if (!k.empty() && rng() % 3 == 0) k.pop_back();  // a prefix of a stored key
  } else {
    for (size_t i = rng() % 5; i > 0; --i) k += static_cast<char>(rng() % alphabet);
  }
  Bytes b(k.begin(), k.end());
  switch (rng() % 3) {
    case 0: return KeyBound::included(b);
    case 1: return KeyBound::excluded(b);
    default: return KeyBound::unbounded();
  }
}

// States the range rule directly on byte vectors, without the FST, so it can judge the stream. An
// unbounded side sets no condition.
bool admits(const KeyBound& lower, const KeyBound& upper, const std::string& key) {
  Bytes k(key.begin(), key.end());
  using K = KeyBound::Kind;
  if (lower.kind == K::Included && k < lower.value) return false;
  if (lower.kind == K::Excluded && k <= lower.value) return false;
  if (upper.kind == K::Included && k > upper.value) return false;
  if (upper.kind == K::Excluded && k >= upper.value) return false;
  return true;
}

TEST(FstTest, BoundedStreamsYieldTheKeysOfTheRange) {
  std::mt19937 rng(17);
  for (int alphabet : {2, 26, 256}) {
    for (size_t n : {0u, 1u, 30u, 800u}) {
      Model m = random_model(rng, n, alphabet);
      // The empty key sits on the root and is reached by no transition, so it needs cases of its
      // own.
      if (rng() % 2) m[""] = 7;
      Fst f = fst_open(fst_build(m));
      for (int probe = 0; probe < 200; ++probe) {
        // The bounds are drawn independently, so the lower may lie above the upper; the stream
        // must then be empty.
        KeyBound lower = random_bound(rng, m, alphabet), upper = random_bound(rng, m, alphabet);
        std::vector<std::pair<std::string, uint64_t>> want;
        for (const auto& [k, v] : m) {
          if (admits(lower, upper, k)) want.emplace_back(k, v);
        }
        ASSERT_EQ(drain(FstStreamBuilder(f).lower(lower).upper(upper).into_stream()), want);
      }
    }
  }
  Fst f = fst_open(fst_build({{"", 1}, {"a", 2}, {"b", 3}}));
  EXPECT_TRUE(drain(FstStreamBuilder(f).lt(as_span("")).into_stream()).empty());
  auto only_empty = drain(FstStreamBuilder(f).le(as_span("")).into_stream());
  EXPECT_EQ(only_empty, (std::vector<std::pair<std::string, uint64_t>>{{"", 1}}));
  EXPECT_TRUE(drain(FstStreamBuilder(f).gt(as_span("c")).into_stream()).empty());
}

TEST(FstTest, SetAutomatonIntersectsTwoFsts) {
  std::mt19937 rng(23);
  for (int round = 0; round < 20; ++round) {
    Model dict = random_model(rng, 300, 4), wanted = random_model(rng, 60, 4);
    for (auto& [k, v] : wanted) v = 0;
    // Puts the empty key in both models in odd rounds, so the automaton's start state must match.
    if (round % 2) dict[""] = 1, wanted[""] = 0;
    Fst f = fst_open(fst_build(dict)), set = fst_open(fst_build(wanted));
    FstSetAutomaton automaton(set);
    std::vector<std::pair<std::string, uint64_t>> want;
    for (const auto& [k, v] : dict) {
      // The expected outputs are the dictionary's; the set only filters.
      if (wanted.contains(k)) want.emplace_back(k, v);
    }
    ASSERT_EQ(drain(FstStreamBuilder(f).with_automaton(automaton).into_stream()), want);
  }
}

TEST(FstTest, DamagedBytesGiveErrorsNeverBadReads) {
  std::mt19937 rng(5);
  Model m = random_model(rng, 60, 40);
  // Gives the root 40 transitions, enough for the 256-byte index, and many keys with the same
  // ending, so that the damage also hits these forms.
  for (int c = 0; c < 40; ++c) m[std::string(1, char(c)) + "zz"] = static_cast<uint64_t>(c);
  Bytes good = fst_build(m);
  Fst set = fst_open(fst_build({{"a", 0}, {"mzz", 0}}));
  FstSetAutomaton automaton(set);
  auto probe = [&](const Bytes& bytes, bool every_stream) {
    auto f = Fst::open(OwnedBytes::from_vector(bytes));
    // Refusing to open is a valid outcome. Results of later reads are not compared, because a
    // changed output byte can still form a readable FST.
    if (!f) return;
    for (const auto& [k, v] : m) (void)f->get(as_span(k));
    (void)f->lower_bound(as_span("m"));
    std::vector<FstStream> streams{FstStream(*f)};
    if (every_stream) {
      streams.push_back(FstStreamBuilder(*f).ge(as_span("c")).lt(as_span("q")).into_stream());
      streams.push_back(FstStreamBuilder(*f).with_automaton(automaton).into_stream());
    }
    for (FstStream& s : streams) {
      // The sound FST has at most 100 keys, but damaged targets may make a walk far longer, so the
      // steps are capped.
      for (int i = 0; i < 2000; ++i) {
        auto r = s.next();
        if (!r) {
          EXPECT_FALSE(s.next());  // the error stays
          EXPECT_TRUE(s.error());
          break;
        }
        if (!*r) break;
      }
    }
  };
  // At each cut the last 16 remaining bytes are taken as key count and root, so these fields hold
  // arbitrary node bytes.
  for (size_t len = 0; len < good.size(); ++len) {
    probe(Bytes(good.begin(), good.begin() + static_cast<long>(len)), true);
  }
  for (size_t i = 0; i < good.size(); ++i) {
    // On a state byte 0x41, 0x40 clears the final flag and 0x80 turns the node into a "next" node.
    // The extra streams run for one mask only, to limit the work.
    for (uint8_t x : {0x01, 0x40, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[i] ^= x;
      probe(bad, x == 0x80);
    }
  }
}

}  // namespace
}  // namespace quernix
