/*
 * Parses JSON text through the library's event interface, so that depth is bounded and failures
 * come back as text instead of exceptions. `TreeBuilder` assembles one whole tree; `ElementStream`
 * tracks the depth itself and feeds each container in a root array to a fresh `TreeBuilder`. A
 * handler that returns false stops the parse, and `error_` then becomes the result. Both are used
 * once, as temporaries, since their state is moved out at the end.
 */
#include "base/json.h"
#include "base/record.h"
#include "base/text.h"

namespace base {
namespace {

/// Builds a tree from the parser's events, to a bounded depth. An ordered tree keeps repeated
/// keys, and packs the array of bytes under `bytes_key`.
template <class J>
class TreeBuilder {
 public:
  explicit TreeBuilder(std::optional<std::string_view> bytes_key) : bytes_key_(bytes_key) {}

  Result<J> build(std::string_view text) && {
    // The parser would take a NUL for the end of the text.
    if (text.contains('\0')) return std::unexpected("control character (\\u0000) found");
    if (!J::sax_parse(text.begin(), text.end(), this)) return std::unexpected(error_);
    return std::move(root_);
  }

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(std::int64_t value) { return scalar(value); }
  bool number_float(double value, const std::string&) { return scalar(value); }
  bool string(std::string& value) { return scalar(std::move(value)); }
  bool binary(typename J::binary_t&) { return false; }

  bool number_unsigned(std::uint64_t value) {
    // Non-negative integers arrive here, and only those up to 255 can stay packed. In [1,2,300]
    // the first two are stored as bytes; 300 goes to `add`, which first turns the bytes back into
    // an array.
    if (value > UINT8_MAX || !is_packing()) return scalar(value);
    open_.back()->get_binary().push_back(static_cast<std::uint8_t>(value));
    return true;
  }

  bool key(std::string& name) {
    // Needed only until the next value: `open` files a container under this name at once, before
    // keys inside it overwrite the name.
    key_ = std::move(name);
    return true;
  }

  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) {
    // Holds only for an array directly inside a root object. Without a `bytes_key_` the comparison
    // is false for every key. An empty array under that key stays an empty run of bytes.
    const bool packed = open_.size() == 1 && root_.is_object() && key_ == bytes_key_;
    return open(packed ? J::binary({}) : J::array());
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error_text(error);
    return false;
  }

  /// A value that the parser read, where it goes.
  bool add_value(J value) { return scalar(std::move(value)); }
  /// The tree built so far.
  J take() { return std::move(root_); }

  /// Without the library's error code in front, and without the quoted input behind.
  static std::string error_text(const nlohmann::detail::exception& error) {
    const std::string_view text = error.what();
    return to_valid_utf8(split(text.substr(text.find("] ") + 2), "; last read:").front());
  }

 private:
  bool is_packing() const { return !open_.empty() && open_.back()->is_binary(); }

  bool scalar(J value) {
    add(std::move(value));
    return true;
  }

  bool open(J container) {
    // 127 containers may be open at once, and the next one fails. The parser reports nothing when
    // a handler stops it, so the message is set here.
    if (open_.size() >= MAX_JSON_DEPTH) {
      error_ = "recursion limit exceeded";
      return false;
    }
    // The pointer stays valid while the container is open: its parent gains no further member
    // until it is closed, so the parent's storage does not move.
    open_.push_back(&add(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  J& add(J value) {
    if (open_.empty()) return root_ = std::move(value);
    J& parent = *open_.back();
    // Reached when a value does not fit the packed form. The plain vector makes an array of
    // numbers, in the same place, so the pointer in `open_` still holds.
    if (parent.is_binary()) parent = std::vector<std::uint8_t>(parent.get_binary());
    if (parent.is_array()) return parent.emplace_back(std::move(value));

    auto& members = parent.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, OrderedJson>) {
      return add_member(members, std::move(value));
    } else {
      // Assigns over an earlier value, so {"a":1,"a":2} gives 2.
      return members[key_] = std::move(value);
    }
  }

  /// A growing vector would copy every subtree, because the keys of its pairs are const.
  J& add_member(OrderedJson::object_t& members, J value) {
    // Capacity is requested as 4, 12, then 28. The names are copied, but the values are moved.
    if (members.size() == members.capacity()) {
      OrderedJson::object_t grown;
      grown.reserve(members.size() * 2 + 4);
      for (auto& [name, held] : members) grown.emplace_back(name, std::move(held));
      members.swap(grown);
    }
    return members.emplace_back(key_, std::move(value)).second;
  }

  std::optional<std::string_view> bytes_key_;
  J root_;
  std::vector<J*> open_;
  std::string key_;
  std::string error_;
};

/// Builds the tree of one element of a root array at a time, to the depth that `TreeBuilder`
/// allows the whole, and hands each on when it is whole. Of another root, only a scalar or an empty
/// object is kept.
class ElementStream {
 public:
  explicit ElementStream(const std::function<void(OrderedJson)>& element) : element_(element) {}

  // Empty on success when the root is an array. After an error, the elements completed before it
  // have already been handed on.
  Result<std::optional<OrderedJson>> run(std::string_view text) && {
    if (text.contains('\0')) return std::unexpected("control character (\\u0000) found");
    if (!OrderedJson::sax_parse(text.begin(), text.end(), this)) return std::unexpected(error_);
    return std::move(root_);
  }

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(std::int64_t value) { return scalar(value); }
  bool number_unsigned(std::uint64_t value) { return scalar(value); }
  bool number_float(double value, const std::string&) { return scalar(value); }
  bool string(std::string& value) { return scalar(std::move(value)); }
  bool binary(OrderedJson::binary_t&) { return false; }
  // Keys of a root object are dropped, as no element tree exists there.
  bool key(std::string& name) { return !element_tree_ || element_tree_->key(name); }
  bool start_object(std::size_t size) { return open(false, size); }
  bool start_array(std::size_t size) { return open(true, size); }
  bool end_object() { return close(false); }
  bool end_array() { return close(true); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = TreeBuilder<OrderedJson>::error_text(error);
    return false;
  }

 private:
  bool open(bool array, std::size_t size) {
    // Counts the root array as well, so this limit is reached before the one inside the element's
    // builder.
    if (depth_ >= MAX_JSON_DEPTH) {
      error_ = "recursion limit exceeded";
      return false;
    }
    ++depth_;
    if (depth_ == 1) {
      in_array_ = array;
      if (!array) root_ = OrderedJson::object();
      return true;
    }
    // What a root object holds is still checked for syntax and depth, but not kept: {"a":1} gives
    // {}.
    if (!in_array_) return true;
    if (depth_ == 2) element_tree_.emplace(std::nullopt);
    return array ? element_tree_->start_array(size) : element_tree_->start_object(size);
  }

  bool close(bool array) {
    // Lowered first, so 0 means that the root itself has ended and 1 that an element is whole. For
    // [{"a":[1]}] the inner bracket leaves 2, and the brace leaves 1 and hands the object on.
    --depth_;
    if (!in_array_ || depth_ == 0) return true;
    array ? element_tree_->end_array() : element_tree_->end_object();
    if (depth_ == 1) {
      element_(element_tree_->take());
      element_tree_.reset();
    }
    return true;
  }

  bool scalar(OrderedJson value) {
    // In [1,{"a":2}] the 1 goes straight to the callback and the 2 into the element's tree.
    // Scalars in a root object match no branch and are dropped.
    if (depth_ == 0) {
      root_ = std::move(value);
    } else if (in_array_ && depth_ == 1) {
      element_(std::move(value));
    } else if (in_array_) {
      return element_tree_->add_value(std::move(value));
    }
    return true;
  }

  const std::function<void(OrderedJson)>& element_;
  std::size_t depth_ = 0;
  bool in_array_ = false;
  std::optional<OrderedJson> root_;
  std::optional<TreeBuilder<OrderedJson>> element_tree_;
  std::string error_;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  return TreeBuilder<Json>(std::nullopt).build(text);
}

Result<OrderedJson> parse_record_json(std::string_view text,
                                      std::optional<std::string_view> bytes_key) {
  return TreeBuilder<OrderedJson>(bytes_key).build(text);
}

Result<std::optional<OrderedJson>> parse_record_elements(
    std::string_view text, const std::function<void(OrderedJson)>& element) {
  return ElementStream(element).run(text);
}

}  // namespace base
