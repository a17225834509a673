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
    if (value > UINT8_MAX || !is_packing()) return scalar(value);
    open_.back()->get_binary().push_back(static_cast<std::uint8_t>(value));
    return true;
  }

  bool key(std::string& name) {
    key_ = std::move(name);
    return true;
  }

  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) {
    const bool packed = open_.size() == 1 && root_.is_object() && key_ == bytes_key_;
    return open(packed ? J::binary({}) : J::array());
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // Without the library's error code in front, and without the quoted input behind.
    const std::string_view text = error.what();
    error_ = to_valid_utf8(split(text.substr(text.find("] ") + 2), "; last read:").front());
    return false;
  }

 private:
  bool is_packing() const { return !open_.empty() && open_.back()->is_binary(); }

  bool scalar(J value) {
    add(std::move(value));
    return true;
  }

  bool open(J container) {
    if (open_.size() >= MAX_JSON_DEPTH) {
      error_ = "recursion limit exceeded";
      return false;
    }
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
    if (parent.is_binary()) parent = std::vector<std::uint8_t>(parent.get_binary());
    if (parent.is_array()) return parent.emplace_back(std::move(value));

    auto& members = parent.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, OrderedJson>) {
      return add_member(members, std::move(value));
    } else {
      return members[key_] = std::move(value);
    }
  }

  /// A growing vector would copy every subtree, because the keys of its pairs are const.
  J& add_member(OrderedJson::object_t& members, J value) {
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

}  // namespace

Result<Json> parse_json(std::string_view text) {
  return TreeBuilder<Json>(std::nullopt).build(text);
}

Result<OrderedJson> parse_record_json(std::string_view text,
                                      std::optional<std::string_view> bytes_key) {
  return TreeBuilder<OrderedJson>(bytes_key).build(text);
}

}  // namespace base
