// The search engine's term, AND and OR queries against Xapian on the linux-doc corpus, fed the
// same analysed terms: for every query the set of live matching documents and its count must be
// equal. One document per documentation file; the documents are spread over three segments, the
// last with deleted documents. Rankings are not compared: the two weight BM25 differently
// (parameters, idf and length normalisation).

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "quernix/query/boolean_query.h"
#include "quernix/query/term_query.h"
#include "quernix/reader/test_index.h"
#include "tests/peer.h"

#if defined(SORVEL_HAVE_XAPIAN)
#include <xapian.h>
#endif

namespace {

using quernix::testing::TestDoc;

// Lowercased runs of letters and digits of the first `limit` files (in path order).
std::vector<std::vector<std::string>> linux_doc_corpus(size_t limit) {
  std::vector<std::vector<std::string>> docs;
  const std::filesystem::path dir = "/usr/share/doc/linux-doc/Documentation";
  if (!std::filesystem::is_directory(dir)) return docs;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && (name.ends_with(".rst.gz") || name.ends_with(".txt.gz"))) {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  files.resize(std::min(files.size(), limit));
  for (const auto& f : files) {
    gzFile in = gzopen(f.c_str(), "rb");
    if (!in) continue;
    std::vector<std::string> words;
    std::string word;
    char buf[16384];
    int n;
    auto end_word = [&] {
      // Xapian refuses very long terms; nothing in prose is that long.
      if (!word.empty() && word.size() <= 64) words.push_back(word);
      word.clear();
    };
    while ((n = gzread(in, buf, sizeof buf)) > 0) {
      for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(buf[i]);
        if (std::isalnum(c)) {
          word += static_cast<char>(std::tolower(c));
        } else {
          end_word();
        }
      }
    }
    end_word();
    gzclose(in);
    if (!words.empty()) docs.push_back(std::move(words));
  }
  return docs;
}

#if defined(SORVEL_HAVE_XAPIAN)
std::unique_ptr<quernix::Query> term(const std::string& word) {
  return std::make_unique<quernix::TermQuery>(quernix::Term::from_field_text(0, word),
                                              quernix::RecordOption::Freq);
}
#endif

TEST(SearchXapianPeer, TermAndOrQueriesMatchTheSameDocuments) {
#if !defined(SORVEL_HAVE_XAPIAN)
  SORVEL_REQUIRE_PEER(false, "Xapian (libxapian-dev)");
#else
  const auto corpus = linux_doc_corpus(600);
  SORVEL_REQUIRE_PEER(!corpus.empty(), "the linux-doc corpus (package linux-doc)");
  ASSERT_GT(corpus.size(), 300u);

  // Three segments; every seventh document of the last one is deleted.
  quernix::testing::TestIndex ours({"body"}, quernix::RecordOption::Freq);
  const size_t cut1 = corpus.size() / 3, cut2 = 2 * corpus.size() / 3;
  const std::vector<std::pair<size_t, size_t>> ranges = {{0, cut1}, {cut1, cut2}, {cut2, corpus.size()}};
  std::set<size_t> deleted_global;
  for (size_t s = 0; s < ranges.size(); ++s) {
    std::vector<TestDoc> docs;
    std::set<uint32_t> deleted;
    for (size_t i = ranges[s].first; i < ranges[s].second; ++i) {
      docs.push_back(TestDoc{corpus[i]});
      if (s == 2 && i % 7 == 0) {
        deleted.insert(static_cast<uint32_t>(i - ranges[s].first));
        deleted_global.insert(i);
      }
    }
    ours.add_segment(docs, deleted);
  }
  const quernix::Searcher searcher = ours.searcher();

  Xapian::WritableDatabase db(std::string(), Xapian::DB_BACKEND_INMEMORY);
  for (const auto& words : corpus) {
    Xapian::Document d;
    for (size_t p = 0; p < words.size(); ++p) d.add_posting(words[p], static_cast<Xapian::termpos>(p + 1));
    db.add_document(d);
  }
  for (size_t i : deleted_global) db.delete_document(static_cast<Xapian::docid>(i + 1));
  db.commit();

  auto theirs = [&](const Xapian::Query& q) {
    std::set<size_t> out;
    Xapian::Enquire enquire(db);
    enquire.set_query(q);
    const Xapian::MSet mset = enquire.get_mset(0, db.get_doccount());
    for (auto it = mset.begin(); it != mset.end(); ++it) out.insert(*it - 1);
    return out;
  };
  auto mine = [&](const quernix::Query& q) {
    std::set<size_t> out;
    auto weight = q.weight(quernix::EnableScoring::enabled_from_searcher(searcher));
    EXPECT_TRUE(weight) << weight.error().message();
    if (!weight) return out;
    for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
      const auto& reader = searcher.segment_reader(ord);
      EXPECT_TRUE((*weight)->for_each(reader, [&](quernix::DocId d, quernix::Score) {
        if (!reader.alive_bitset() || reader.alive_bitset()->is_alive(d)) out.insert(ranges[ord].first + d);
      }));
    }
    EXPECT_EQ(q.count(searcher).value(), out.size()) << q.debug();
    return out;
  };

  std::map<std::string, size_t> df;
  for (const auto& words : corpus) {
    for (const auto& w : std::set<std::string>(words.begin(), words.end())) ++df[w];
  }
  std::vector<std::string> vocabulary;
  for (const auto& [w, _] : df) vocabulary.push_back(w);

  // Every third term, rare and common alike.
  size_t hits = 0;
  for (size_t i = 0; i < vocabulary.size(); i += 3) {
    const auto& w = vocabulary[i];
    const auto expected = theirs(Xapian::Query(w));
    ASSERT_EQ(mine(*term(w)), expected) << w;
    hits += expected.size();
  }
  EXPECT_GT(hits, 50000u);

  // Pairs of terms, mostly common ones so that AND finds something and OR spans many blocks.
  std::vector<std::string> common;
  for (const auto& [w, n] : df) {
    if (n >= 20) common.push_back(w);
  }
  std::mt19937 rng(16);
  for (int q = 0; q < 150; ++q) {
    const std::string& a = common[rng() % common.size()];
    const std::string& b = q % 3 == 0 ? vocabulary[rng() % vocabulary.size()] : common[rng() % common.size()];
    SCOPED_TRACE(a + " " + b);
    for (auto [occur, op] : {std::pair{quernix::Occur::Must, Xapian::Query::OP_AND},
                             std::pair{quernix::Occur::Should, Xapian::Query::OP_OR}}) {
      std::vector<quernix::BooleanQuery::Clause> clauses;
      clauses.emplace_back(occur, term(a));
      clauses.emplace_back(occur, term(b));
      ASSERT_EQ(mine(quernix::BooleanQuery(std::move(clauses))),
                theirs(Xapian::Query(op, Xapian::Query(a), Xapian::Query(b))));
    }
  }
#endif
}

}  // namespace
