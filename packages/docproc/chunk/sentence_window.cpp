/*
 * Splits plain text into sentences, counts the tokens of each once, and packs them greedily into
 * chunks. A chunk closes when the next sentence would exceed the limit; the new one opens with
 * what `Window` holds and then takes that sentence. The sentences are views into the caller's
 * text, which must stay alive until the chunks are built.
 */
#include "docproc/chunk/sentence_window.h"

#include <algorithm>
#include <deque>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "base/text.h"
#include "docproc/chunk/tokenizer.h"
#include "docproc/extract/entity.h"

namespace docproc::chunk {
namespace {

struct Sentence {
  /// With the white space that follows it.
  std::string_view text;
  std::uint64_t tokens;
};

/// The sentences that hold a letter or a number.
std::vector<Sentence> split_sentences(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // Over UTF-8, a `UText` gives its boundaries as byte offsets, so `substr` can use them as they
  // are.
  const base::Owned<UText, utext_close> units(
      utext_openUTF8(nullptr, text.data(), std::ssize(text), &status));
  const base::Owned<UBreakIterator, ubrk_close> breaks(
      ubrk_open(UBRK_SENTENCE, "", nullptr, 0, &status));
  if (U_FAILURE(status)) throw std::bad_alloc();
  ubrk_setUText(breaks.get(), units.get(), &status);

  std::vector<Sentence> sentences;
  for (int start = 0, end = 0; (end = ubrk_next(breaks.get())) != UBRK_DONE; start = end) {
    const auto sentence = text.substr(start, end - start);
    if (std::ranges::any_of(base::Chars(sentence), base::is_alphanumeric)) {
      sentences.push_back({sentence, tokenizer::count_tokens(sentence)});
    }
  }
  return sentences;
}

/// The recent sentences, which the next chunk repeats.
class Window {
 public:
  explicit Window(std::uint64_t overlap) : overlap_(overlap) {}

  const std::deque<Sentence>& sentences() const { return sentences_; }

  // A sentence with more tokens than the overlap leaves the window empty, and a chunk that starts
  // next repeats nothing.
  void push(const Sentence& sentence) {
    sentences_.push_back(sentence);
    tokens_ += sentence.tokens;

    // Older sentences go while they fit the overlap, then whatever exceeds it.
    std::uint64_t dropped = 0;
    while (sentences_.size() > 1 && (dropped += sentences_.front().tokens) <= overlap_) pop();
    while (tokens_ > overlap_) pop();
  }

 private:
  void pop() {
    tokens_ -= sentences_.front().tokens;
    sentences_.pop_front();
  }

  std::uint64_t overlap_;
  std::deque<Sentence> sentences_;
  std::uint64_t tokens_ = 0;
};

void append(Chunk& chunk, const Sentence& sentence) {
  chunk.text.append(sentence.text).append(" ");
  chunk.token_count += sentence.tokens;
}

// Entities are searched in the trimmed text of this chunk, so a repeated sentence is searched
// again in the next one.
Chunk finish(Chunk chunk) {
  chunk.text = std::string(base::trim(chunk.text));
  chunk.entities = extract::entity::extract_entities(chunk.text);
  return chunk;
}

}  // namespace

std::vector<Chunk> chunk_sentences(std::string_view text, const strategy::SentenceWindow& limits) {
  std::vector<Chunk> chunks;
  Chunk current;
  Window window(limits.overlap);
  for (const auto& sentence : split_sentences(text)) {
    // With a limit of 10, a chunk of 8 tokens closes before a sentence of 5. An empty chunk takes
    // any sentence, so one above the limit is kept whole.
    if (current.token_count + sentence.tokens > limits.max_tokens && !current.text.empty()) {
      chunks.push_back(finish(std::exchange(current, {})));
      // Read before the new sentence enters the window, or that sentence would come twice.
      for (const auto& repeated : window.sentences()) append(current, repeated);
    }
    append(current, sentence);
    window.push(sentence);
  }
  if (!current.text.empty()) chunks.push_back(finish(std::move(current)));
  return chunks;
}

}  // namespace docproc::chunk
