#include "quernix/tokenizer/tokenizer.h"

#include "quernix/tokenizer/text_case.h"

#include <libstemmer.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "quernix/common/error.h"

namespace quernix {
namespace {

constexpr std::size_t kTokenLengthLimit = 40;

// The ASCII letters and digits: what is_alphanumeric says of the bytes below 0x80.
constexpr std::array<bool, 128> kAsciiAlphanumeric = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return table;
}();

bool is_ascii_space(unsigned char c) {
  return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

class RawTokenizer final : public BoxableTokenizer {
 public:
  std::unique_ptr<TokenStream> box_token_stream(std::string_view text) override {
    token_.reset();
    token_.position = 0;
    token_.offset_from = 0;
    token_.offset_to = text.size();
    token_.text.assign(text);
    return std::make_unique<Stream>(token_);
  }
  std::unique_ptr<BoxableTokenizer> box_clone() const override {
    return std::make_unique<RawTokenizer>(*this);
  }

 private:
  class Stream final : public TokenStream {
   public:
    explicit Stream(Token& token) : token_(token) {}
    bool advance() override {
      bool was = pending_;
      pending_ = false;
      return was;
    }
    const Token& token() const override { return token_; }
    Token& token_mut() override { return token_; }

   private:
    Token& token_;
    bool pending_ = true;
  };
  Token token_;
};

class WhitespaceTokenizer final : public BoxableTokenizer {
 public:
  std::unique_ptr<TokenStream> box_token_stream(std::string_view text) override {
    token_.reset();
    return std::make_unique<Stream>(text, token_);
  }
  std::unique_ptr<BoxableTokenizer> box_clone() const override {
    return std::make_unique<WhitespaceTokenizer>(*this);
  }

 private:
  class Stream final : public TokenStream {
   public:
    Stream(std::string_view text, Token& token) : text_(text), token_(token) {}
    bool advance() override {
      token_.text.clear();
      token_.position += 1;
      while (cursor_ < text_.size() && is_ascii_space(static_cast<unsigned char>(text_[cursor_])))
        ++cursor_;
      if (cursor_ >= text_.size()) return false;
      std::size_t start = cursor_;
      while (cursor_ < text_.size() && !is_ascii_space(static_cast<unsigned char>(text_[cursor_])))
        ++cursor_;
      token_.offset_from = start;
      token_.offset_to = cursor_;
      token_.text.assign(text_.substr(start, cursor_ - start));
      if (cursor_ < text_.size()) ++cursor_;  // the terminating white space
      return true;
    }
    const Token& token() const override { return token_; }
    Token& token_mut() override { return token_; }

   private:
    std::string_view text_;
    std::size_t cursor_ = 0;
    Token& token_;
  };
  Token token_;
};

// The English stemmer and its table of recent stems belong to the thread, not to the
// tokenizer: a query parser clones its analyser for every field and word, and a clone then costs
// a flag instead of a stemmer made and freed and a table of 8,192 slots. A stemmer serves one
// thread at a time (it is not thread-safe), and the stem of a word is the same for every
// analyser, so what one analyser stemmed serves the next on that thread.
class EnglishStems {
 public:
  static EnglishStems& of_this_thread() {
    thread_local EnglishStems stems;
    return stems;
  }
  EnglishStems(const EnglishStems&) = delete;
  EnglishStems& operator=(const EnglishStems&) = delete;
  ~EnglishStems() {
    if (stemmer_ != nullptr) sb_stemmer_delete(stemmer_);
  }

  // The slot hash of a word: a word is a few bytes, and a byte-wise hash costs less than the
  // general string hash. The tokenizer folds it into its lower-casing loop.
  static constexpr uint32_t kHashSeed = 2166136261u;
  static uint32_t hash_step(uint32_t hash, char ch) {
    return (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
  }
  static uint32_t hash_of(std::string_view word) {
    uint32_t hash = kHashSeed;
    for (char ch : word) hash = hash_step(hash, ch);
    return hash;
  }

  // Text repeats its words, and the stemmer is most of the cost of a token: stems are kept in a
  // small table, one slot per word hash, a colliding word replacing the slot's. hash is
  // hash_of(word).
  void stem(std::string& word, uint32_t hash) {
    if (stemmer_ == nullptr) {
      stemmer_ = sb_stemmer_new("english", nullptr);
      if (stemmer_ == nullptr) panic("the English stemmer is not available");
      cache_ = std::make_unique<StemSlot[]>(kStemCacheSlots);
    }
    // A slot is one cache line holding the word and its stem side by side: a lookup reads one
    // line, where strings of their own would cost a line for the slot and more for their bytes.
    StemSlot& slot = cache_[(hash ^ (hash >> 15)) % kStemCacheSlots];
    const std::size_t len = word.size();
    if (slot.word_len == len && len != 0 && std::memcmp(slot.bytes, word.data(), len) == 0) {
      word.assign(slot.bytes + len, slot.stem_len);
      return;
    }
    const sb_symbol* out = sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(word.data()),
                                           static_cast<int>(len));
    if (out == nullptr) return;  // out of memory inside the stemmer: keep the word
    const auto stem_len = static_cast<std::size_t>(sb_stemmer_length(stemmer_));
    if (len != 0 && len + stem_len <= sizeof slot.bytes) {
      slot.word_len = static_cast<uint8_t>(len);
      slot.stem_len = static_cast<uint8_t>(stem_len);
      std::memcpy(slot.bytes, word.data(), len);
      std::memcpy(slot.bytes + len, out, stem_len);
    }
    word.assign(reinterpret_cast<const char*>(out), stem_len);
  }

 private:
  EnglishStems() = default;
  static constexpr std::size_t kStemCacheSlots = 8192;
  // A word too long to share a slot with its stem (never a word of plain text) is not kept.
  struct alignas(64) StemSlot {
    uint8_t word_len = 0;  // 0: empty
    uint8_t stem_len = 0;
    char bytes[62];  // the word, then its stem
  };
  std::unique_ptr<StemSlot[]> cache_;
  sb_stemmer* stemmer_ = nullptr;
};

// An ASCII word lower-cased into `out`; with the stem table's hash of the result, taken in the
// same pass, when the word is to be stemmed (a tokenizer that does not stem pays nothing for it).
template <bool kHash>
uint32_t lower_ascii(std::string_view word, char* out) {
  uint32_t hash = EnglishStems::kHashSeed;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char ch = word[i];
    out[i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    if constexpr (kHash) hash = EnglishStems::hash_step(hash, out[i]);
  }
  return hash;
}

// "default": alphanumeric runs, tokens of 40 bytes or more dropped (their position is still
// used up), then lower-cased; with stem set, each token is then replaced by its English stem.
class SimpleTokenizer final : public BoxableTokenizer {
 public:
  explicit SimpleTokenizer(bool stem) : stem_(stem) {}
  SimpleTokenizer(const SimpleTokenizer& other) : stem_(other.stem_) {}

  std::unique_ptr<TokenStream> box_token_stream(std::string_view text) override {
    token_.reset();
    lower_buffer_.clear();
    return std::make_unique<Stream>(text, *this);
  }
  std::unique_ptr<BoxableTokenizer> box_clone() const override {
    return std::make_unique<SimpleTokenizer>(*this);
  }

 private:
  class Stream final : public TokenStream {
   public:
    Stream(std::string_view text, SimpleTokenizer& owner) : text_(text), owner_(owner) {}
    bool advance() override {
      Token& token = owner_.token_;
      const char* const data = text_.data();
      const std::size_t size = text_.size();
      for (;;) {
        token.text.clear();
        token.position += 1;
        // Most text is ASCII: its bytes are classified by a table, and only a byte from 0x80 on
        // is decoded as a character.
        std::size_t start = 0;
        bool found = false;
        while (cursor_ < size) {
          const auto byte = static_cast<unsigned char>(data[cursor_]);
          if (byte < 0x80) {
            ++cursor_;
            if (kAsciiAlphanumeric[byte]) {
              start = cursor_ - 1;
              found = true;
              break;
            }
            continue;
          }
          std::size_t at = cursor_;
          char32_t c = next_code_point(text_, cursor_);
          if (is_alphanumeric(c)) {
            start = at;
            found = true;
            break;
          }
        }
        if (!found) return false;
        bool ascii = static_cast<unsigned char>(data[start]) < 0x80;
        std::size_t end = cursor_;
        while (cursor_ < size) {
          const auto byte = static_cast<unsigned char>(data[cursor_]);
          if (byte < 0x80) {
            if (!kAsciiAlphanumeric[byte]) break;
            end = ++cursor_;
            continue;
          }
          std::size_t at = cursor_;
          char32_t c = next_code_point(text_, cursor_);
          if (!is_alphanumeric(c)) {
            cursor_ = at;
            break;
          }
          ascii = false;
          end = cursor_;
        }
        if (end - start >= kTokenLengthLimit) continue;
        token.offset_from = start;
        token.offset_to = end;
        std::string_view word = text_.substr(start, end - start);
        uint32_t hash = EnglishStems::kHashSeed;
        if (ascii) {
          token.text.resize(word.size());
          if (owner_.stem_) {
            hash = lower_ascii<true>(word, token.text.data());
          } else {
            lower_ascii<false>(word, token.text.data());
          }
        } else {
          owner_.lower_buffer_.clear();
          owner_.lower_buffer_.reserve(50);
          lower_case_into(word, owner_.lower_buffer_);
          std::swap(owner_.lower_buffer_, token.text);
          if (owner_.stem_) hash = EnglishStems::hash_of(token.text);
        }
        if (owner_.stem_) EnglishStems::of_this_thread().stem(token.text, hash);
        return true;
      }
    }
    const Token& token() const override { return owner_.token_; }
    Token& token_mut() override { return owner_.token_; }

   private:
    std::string_view text_;
    std::size_t cursor_ = 0;
    SimpleTokenizer& owner_;
  };

  bool stem_;
  Token token_;
  std::string lower_buffer_;
};

}  // namespace

void Token::reset() {
  offset_from = 0;
  offset_to = 0;
  position = SIZE_MAX;
  text.clear();
  position_length = 1;
}

TextAnalyzer TextAnalyzer::raw() { return TextAnalyzer(std::make_unique<RawTokenizer>()); }
TextAnalyzer TextAnalyzer::whitespace() {
  return TextAnalyzer(std::make_unique<WhitespaceTokenizer>());
}
TextAnalyzer TextAnalyzer::simple_default() {
  return TextAnalyzer(std::make_unique<SimpleTokenizer>(false));
}
TextAnalyzer TextAnalyzer::en_stem() { return TextAnalyzer(std::make_unique<SimpleTokenizer>(true)); }

struct TokenizerManager::Inner {
  mutable std::shared_mutex mutex;
  std::unordered_map<std::string, TextAnalyzer> analyzers;
};

TokenizerManager::TokenizerManager() : inner_(std::make_shared<Inner>()) {}

TokenizerManager TokenizerManager::make_default() {
  TokenizerManager m;
  m.register_analyzer("raw", TextAnalyzer::raw());
  m.register_analyzer("default", TextAnalyzer::simple_default());
  m.register_analyzer("en_stem", TextAnalyzer::en_stem());
  m.register_analyzer("whitespace", TextAnalyzer::whitespace());
  return m;
}

void TokenizerManager::register_analyzer(std::string name, TextAnalyzer analyzer) {
  std::unique_lock lock(inner_->mutex);
  inner_->analyzers.insert_or_assign(std::move(name), std::move(analyzer));
}

std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  std::shared_lock lock(inner_->mutex);
  auto it = inner_->analyzers.find(std::string(name));
  if (it == inner_->analyzers.end()) return std::nullopt;
  return it->second;
}

}  // namespace quernix
