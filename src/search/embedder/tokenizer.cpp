/*
 * Builds a tokenizer from a tokenizer.json and turns text into ids with it. Encoding first cuts
 * out the raw added tokens, normalises the stretches between them, cuts out the normalised added
 * tokens, and hands what is left to the word splitter and the unigram model. The special tokens
 * are put around the result last. Setup fills the members in a fixed order, and encoding only
 * reads them.
 */
#include "search/embedder/tokenizer.h"

#include <algorithm>

#include "base/json.h"
#include "base/regex.h"
#include "base/text.h"
#include "search/embedder/character_map.h"

namespace velmar_desktop::search::embedder {
namespace {

/// Gives `add` the component, or each one that a "Sequence" holds under `list_key`.
Result<> for_each_component(const Json& component, std::string_view list_key,
                            const std::function<Result<>(const Json&)>& add) {
  // A missing component adds nothing. Sequences may be nested; the recursion flattens them and
  // keeps their order, which is the order in which the steps are applied.
  if (component.is_null()) return {};
  if (base::get_string(component, "type") != "Sequence") return add(component);
  for (const auto& inner : base::get_array(component, list_key)) {
    TRY(for_each_component(inner, list_key, add));
  }
  return {};
}

Result<std::uint32_t> to_id(const Json& value) {
  const auto id = base::as_u64(value);
  // Ids are kept in 32 bits, so a larger number is refused instead of being cut to a wrong id.
  if (!id || *id > UINT32_MAX) return fail("invalid id {}", base::dump(value));
  return static_cast<std::uint32_t>(*id);
}

Result<base::Regex> to_regex(const Json& pattern) {
  if (const auto regex = base::get_string(pattern, "Regex")) return base::Regex::create(*regex);
  const auto text = base::get_string(pattern, "String");
  if (!text) return fail("invalid pattern {}", base::dump(pattern));
  // A plain string must match literally: escaped, "." finds a dot and not every character.
  return base::Regex::create(base::Regex::escape(*text));
}

}  // namespace

Result<Tokenizer> Tokenizer::open(const fs::path& file) {
  const auto text = TRY(base::read_file(file));
  const auto json = TRY(base::parse_json(text));
  // Names the file, so that a user can tell which of several models is at fault.
  auto model = Unigram::create(base::member(json, "model"));
  if (!model) return fail("{} in {}", model.error(), base::path_text(file));
  Tokenizer tokenizer(std::move(*model));
  // The lambda is called at once. It gives TRY a scope to return from, so that each error of the
  // four steps gets the file name below.
  const auto read = [&]() -> Result<> {
    TRY(for_each_component(base::member(json, "normalizer"), "normalizers",
                           std::bind_front(&Tokenizer::add_normalizer, &tokenizer)));
    TRY(for_each_component(base::member(json, "pre_tokenizer"), "pretokenizers",
                           std::bind_front(&Tokenizer::add_pre_tokenizer, &tokenizer)));
    TRY(for_each_component(base::member(json, "post_processor"), "processors",
                           std::bind_front(&Tokenizer::add_post_processor, &tokenizer)));
    // Added tokens come after the normalizers, because add_token runs the content of some of them
    // through normalize.
    for (const auto& token : base::get_array(json, "added_tokens")) {
      TRY(tokenizer.add_token(token));
    }
    return {};
  }();
  if (!read) return fail("{} in {}", read.error(), base::path_text(file));
  return tokenizer;
}

Result<> Tokenizer::add_token(const Json& token) {
  const auto flag = [&](std::string_view key) { return base::get_bool(token, key) == true; };
  const auto id = TRY(to_id(base::member(token, "id")));
  if (flag("single_word")) return fail("unsupported `single_word` of added token {}", id);
  auto content = base::string_or(token, "content");
  // Such a token is looked for in normalised text, so its content must have the form that it takes
  // there.
  if (flag("normalized")) content = normalize(content);
  // An empty content would be found at the start of every text and remove nothing, so split would
  // repeat it up to the token limit. The test follows normalisation, which can also empty a
  // content.
  if (content.empty()) return fail("added token {} is empty", id);
  auto& tokens = flag("normalized") ? normalized_tokens_ : raw_tokens_;
  tokens.push_back({std::move(content), id, flag("lstrip"), flag("rstrip")});
  return {};
}

Result<> Tokenizer::add_normalizer(const Json& normalizer) {
  const auto type = base::string_or(normalizer, "type");
  if (type == "Precompiled") {
    auto map = TRY(CharacterMap::create(base::string_or(normalizer, "precompiled_charsmap")));
    // The map is moved into the function object, which owns it from then on.
    normalizers_.emplace_back(std::bind_front(&CharacterMap::normalize, std::move(map)));
    return {};
  }
  if (type != "Replace") return fail("unsupported normalizer '{}'", type);
  const auto regex = TRY(to_regex(base::member(normalizer, "pattern")));
  normalizers_.emplace_back(
      [regex, content = base::string_or(normalizer, "content")](std::string_view text) {
        return regex.replace_all(text, std::string_view(content));
      });
  return {};
}

Result<> Tokenizer::add_pre_tokenizer(const Json& pre_tokenizer) {
  const auto type = base::string_or(pre_tokenizer, "type");
  // Splitting at white space makes sense only before the marks take the place of spaces.
  if (type == "WhitespaceSplit" && !splits_at_whitespace_ && !metaspace_) {
    splits_at_whitespace_ = true;
    return {};
  }
  // This also turns away a second Metaspace, and a WhitespaceSplit that is repeated or comes after
  // one.
  if (type != "Metaspace" || metaspace_) return fail("unsupported pre-tokenizer '{}'", type);
  const auto mark = base::string_or(pre_tokenizer, "replacement");
  if (base::count_chars(mark) != 1) return fail("invalid `replacement` '{}'", mark);
  const auto scheme = base::string_or(pre_tokenizer, "prepend_scheme", "always");
  if (!base::is_one_of(scheme, {"always", "first", "never"})) {
    return fail("unsupported `prepend_scheme` '{}'", scheme);
  }
  using enum Metaspace::Prepend;
  // A false `add_prefix_space` overrides the scheme: together with "always" it still gives Never.
  // When the key is absent, the scheme decides.
  const bool never =
      scheme == "never" || base::get_bool(pre_tokenizer, "add_prefix_space") == false;
  const auto prepend = scheme == "first" ? First : Always;
  metaspace_ = {mark, never ? Never : prepend, base::get_bool(pre_tokenizer, "split") != false};
  return {};
}

Result<> Tokenizer::add_post_processor(const Json& processor) {
  const auto type = base::string_or(processor, "type");
  if (type == "RobertaProcessing" || type == "BertProcessing") {
    // The text between the opening and the closing token, all of one type.
    Encoding opening, closing;
    for (const auto& [key, side] : {std::pair{"cls", &opening}, {"sep", &closing}}) {
      const auto& pair = base::get_array(processor, key);
      if (pair.size() != 2) return fail("invalid `{}` of post-processor '{}'", key, type);
      // The pair holds the token's text and its id, and only the id is used. Both tokens get type
      // 0.
      side->push_back({TRY(to_id(pair[1])), 0});
    }
    // A later processor wraps the tokens of earlier ones: opening A and closing B, followed by
    // opening C and closing D, give C A text B D.
    opening_.insert(opening_.begin(), opening.begin(), opening.end());
    closing_.insert(closing_.end(), closing.begin(), closing.end());
    return {};
  }
  if (type != "TemplateProcessing") return fail("unsupported post-processor '{}'", type);
  // Collected apart and inserted as a block, so that this template's opening tokens keep their
  // order in front of those already there. Closing tokens can go straight to the end of closing_.
  Encoding opening;
  auto* side = &opening;
  for (const auto& piece : base::get_array(processor, "single")) {
    if (const auto* text = base::find_member(piece, "Sequence")) {
      // The piece that stands for the text sets the type of all text tokens and switches the side:
      // special tokens after it belong to the closing ones.
      text_type_ = TRY(to_id(base::member(*text, "type_id")));
      side = &closing_;
      continue;
    }
    const auto& special = base::member(piece, "SpecialToken");
    const auto token_type = TRY(to_id(base::member(special, "type_id")));
    const auto name = base::string_or(special, "id");
    const auto& known = base::member(base::member(processor, "special_tokens"), name);
    if (known.is_null()) return fail("unknown special token '{}'", name);
    for (const auto& value : base::get_array(known, "ids")) {
      const auto id = TRY(to_id(value));
      side->push_back({id, token_type});
    }
  }
  if (side != &closing_) return fail("the template has no place for the text");
  opening_.insert(opening_.begin(), opening.begin(), opening.end());
  return {};
}

Result<> Tokenizer::set_truncation(std::size_t limit) {
  const auto special = opening_.size() + closing_.size();
  // At least one place must remain for the text. With a limit of 512 and two special tokens, 510
  // remain; a limit of 2 would fail. Processors must have been read before this count.
  if (special >= limit) return fail("{} special tokens leave no room for a text", special);
  max_text_tokens_ = limit - special;
  return {};
}

std::string Tokenizer::normalize(std::string_view text) const {
  std::string out(text);
  for (const auto& normalizer : normalizers_) out = normalizer(out);
  return out;
}

void Tokenizer::split(std::string_view text, const std::vector<AddedToken>& tokens, Encoding& out,
                      const Stretch& take) const {
  // Stopping at the limit spares the work on the rest of a long text. The output may still
  // overshoot, which encode corrects. Only the first stretch counts as first, even if it is empty
  // because an added token opens the text.
  for (bool is_first = true; !text.empty() && out.size() < max_text_tokens_; is_first = false) {
    const AddedToken* found = nullptr;
    auto start = text.size();
    for (const auto& token : tokens) {
      const auto at = text.find(token.content);
      const bool is_longer = found != nullptr && token.content.size() > found->content.size();
      // The leftmost match wins, and the longest among those at the same place. With the tokens
      // "ab" and "abc", the text "xabcd" gives the stretch "x", the token "abc" and the rest "d".
      // A token that is not found yields npos, which passes neither test.
      if (at < start || (at == start && is_longer)) std::tie(found, start) = std::pair(&token, at);
    }
    if (found == nullptr) return take(text, is_first);

    const auto before = text.substr(0, start);
    take(found->strips_left ? base::trim_end(before) : before, is_first);
    out.push_back({found->id, text_type_});
    text.remove_prefix(start + found->content.size());
    if (found->strips_right) text = base::trim_start(text);
  }
}

void Tokenizer::append_words(std::string_view text, bool is_first, Encoding& out) const {
  if (!splits_at_whitespace_) return append_word(text, is_first, out);
  for (const auto word : base::split_whitespace(text)) {
    if (out.size() >= max_text_tokens_) return;
    append_word(word, is_first, out);
    is_first = false;
  }
}

void Tokenizer::append_word(std::string_view text, bool is_first, Encoding& out) const {
  // Without this an empty stretch, as between two adjacent added tokens, could become a lone mark.
  if (text.empty()) return;
  std::string marked(text);
  if (metaspace_) {
    using enum Metaspace::Prepend;
    marked = base::replace_all(text, " ", metaspace_->mark);
    const bool prepends =
        metaspace_->prepend == Always || (metaspace_->prepend == First && is_first);
    // A text that began with a space already has its mark and gets no second one.
    if (prepends && !marked.starts_with(metaspace_->mark)) marked.insert(0, metaspace_->mark);
  }
  for (std::string_view rest = marked; !rest.empty() && out.size() < max_text_tokens_;) {
    const bool splits = metaspace_ && metaspace_->splits;
    // The search starts at byte 1 to pass over the mark that opens the word, so each word has at
    // least one byte and the loop advances. With the mark "_", the text "Hello world" becomes
    // "_Hello_world" if prepending applies, and is cut into "_Hello" and "_world".
    const auto word = splits ? rest.substr(0, rest.find(metaspace_->mark, 1)) : rest;
    for (const auto id : model_.cut(word)) out.push_back({id, text_type_});
    rest.remove_prefix(word.size());
  }
}

Encoding Tokenizer::encode(std::string_view text) const {
  Encoding out;
  // Raw tokens are cut out before normalize can alter their characters. A stretch is the first of
  // the text only if it is first in both passes.
  split(base::to_valid_utf8(text), raw_tokens_, out, [&](std::string_view raw, bool raw_is_first) {
    split(normalize(raw), normalized_tokens_, out, [&](std::string_view words, bool is_first) {
      append_words(words, raw_is_first && is_first, out);
    });
  });
  // The minimum keeps resize from growing the encoding. Cutting before the special tokens are
  // added means that a long text never loses its closing tokens.
  out.resize(std::min(out.size(), max_text_tokens_));
  out.insert(out.begin(), opening_.begin(), opening_.end());
  out.insert(out.end(), closing_.begin(), closing_.end());
  return out;
}

}  // namespace velmar_desktop::search::embedder
