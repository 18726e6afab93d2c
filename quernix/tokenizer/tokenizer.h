#pragma once

// Analysers that cut text into tokens ("raw", "default", "en_stem", "whitespace") and the
// shared registry that names them. A stream writes into its analyser's token and buffers, so an
// analyser feeds one stream at a time and must outlive it; users take their own clone from the
// registry.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quernix {

struct Token {
  std::size_t offset_from = 0;
  std::size_t offset_to = 0;
  std::size_t position = SIZE_MAX;  // the first advance wraps it to 0
  std::string text;
  std::size_t position_length = 1;

  void reset();  // keeps the text's storage
  bool operator==(const Token&) const = default;
};

class TokenStream {
 public:
  virtual ~TokenStream() = default;
  virtual bool advance() = 0;  // false once exhausted, and on every later call
  virtual const Token& token() const = 0;
  virtual Token& token_mut() = 0;

  const Token* next() { return advance() ? &token() : nullptr; }
  void process(const std::function<void(const Token&)>& sink) {
    while (advance()) sink(token());
  }
};

class BoxableTokenizer {
 public:
  virtual ~BoxableTokenizer() = default;
  virtual std::unique_ptr<TokenStream> box_token_stream(std::string_view text) = 0;
  virtual std::unique_ptr<BoxableTokenizer> box_clone() const = 0;
};

// One tokenizer with its filters; copying clones the whole state.
class TextAnalyzer {
 public:
  explicit TextAnalyzer(std::unique_ptr<BoxableTokenizer> tokenizer)
      : tokenizer_(std::move(tokenizer)) {}
  TextAnalyzer(const TextAnalyzer& other) : tokenizer_(other.tokenizer_->box_clone()) {}
  TextAnalyzer& operator=(const TextAnalyzer& other) {
    if (this != &other) tokenizer_ = other.tokenizer_->box_clone();
    return *this;
  }
  TextAnalyzer(TextAnalyzer&&) noexcept = default;
  TextAnalyzer& operator=(TextAnalyzer&&) noexcept = default;

  std::unique_ptr<TokenStream> token_stream(std::string_view text) {
    return tokenizer_->box_token_stream(text);
  }

  static TextAnalyzer raw();
  static TextAnalyzer whitespace();
  static TextAnalyzer simple_default();  // "default": alphanumeric runs, < 40 bytes, lower case
  static TextAnalyzer en_stem();         // "default" then the Snowball English stemmer

 private:
  std::unique_ptr<BoxableTokenizer> tokenizer_;
};

// Shared name -> analyser registry under a reader/writer lock; copies share the one map.
class TokenizerManager {
 public:
  TokenizerManager();  // empty
  // The four built-in analysers: "raw", "default", "en_stem", "whitespace".
  static TokenizerManager make_default();

  // Replaces an analyser registered earlier under the same name.
  void register_analyzer(std::string name, TextAnalyzer analyzer);
  // An independent clone, or nothing for an unknown name.
  std::optional<TextAnalyzer> get(std::string_view name) const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace quernix
