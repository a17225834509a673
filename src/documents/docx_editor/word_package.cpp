/*
 * Opens a Word package, parses its parts on demand and writes out the changed ones. A part is
 * parsed once and its tree kept, so all callers see the same nodes and each other's edits. Parsing
 * also brings the tree to one form, with the prefix "w" and undivided texts, which the editing
 * code relies on. Whoever edits a tree must call mark_changed; changed_parts then writes the
 * marked trees, and pack puts them into the archive. New relationships are collected as XML and
 * stored when the changed parts are asked for.
 */
#include "documents/docx_editor/word_package.h"

#include <algorithm>

#include "base/text.h"
#include "documents/docx_writer/wordml.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

// A changed part is written from its tree, so whatever the parser dropped would be lost from the
// file. The doctype is kept for load to find and refuse.
constexpr unsigned KEEP_EVERYTHING = pugi::parse_default | pugi::parse_ws_pcdata |
                                     pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

struct TextWriter : pugi::xml_writer {
  void write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
  // Starts with the declaration, which the parser drops and save is told to leave out.
  std::string text{package::XML_DECLARATION};
};

/// A file may bind any prefix, or none, to Word's namespace.
void use_word_prefix(Node root) {
  const std::string_view name = root.name();
  // For "ns0:document" the prefix is "ns0:" and the binding "xmlns:ns0". A plain "document" has no
  // colon: npos + 1 wraps to 0, the prefix is empty and the binding is "xmlns".
  const std::string prefix(name.substr(0, name.find(':') + 1));
  const auto binding = prefix.empty() ? "xmlns" : "xmlns:" + prefix.substr(0, prefix.size() - 1);
  if (prefix == "w:" || root.attribute(binding.c_str()).value() != doc_create::WORD_NAMESPACE)
    return;

  const auto rename = [&](auto item) {
    const auto local = base::strip_prefix(item.name(), prefix);
    // With an empty prefix every name gets this far, so those with a prefix of another namespace
    // are kept out by their colon, and text nodes by their empty name.
    if (local && !local->empty() && !local->contains(':'))
      item.set_name(fmt::format("w:{}", *local).c_str());
  };
  // Starts from the parent, because walk does not visit the node it is given.
  walk(root.parent(), [&](Node node) {
    rename(node);
    // A default namespace does not apply to attributes, so plain ones keep their names.
    if (!prefix.empty()) std::ranges::for_each(node.attributes(), rename);
    return true;
  });
  if (!root.attribute("xmlns:w"))
    root.append_attribute("xmlns:w") = doc_create::WORD_NAMESPACE.data();
}

bool is_text_piece(Node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

/// A run's text may be written in pieces, some of them CDATA sections, and the editor reads and
/// changes a text as its one piece: those become one. A text of one plain piece stays as written.
void join_text_pieces(Node root) {
  walk(root, [](Node node) {
    if (!is(node, "w:t")) return true;
    const auto pieces = std::ranges::count_if(node.children(), is_text_piece);
    const auto first = node.find_child(is_text_piece);
    // Leaves a text that is empty or one plain piece; a single CDATA section is still converted.
    if (pieces < 2 && first.type() != pugi::node_cdata) return false;
    std::string text;
    for (auto child = node.first_child(); child;) {
      // Taken before the child may be removed, after which it has no sibling to ask for.
      const auto next = child.next_sibling();
      if (is_text_piece(child)) {
        text += child.value();
        node.remove_child(child);
      }
      child = next;
    }
    node.append_child(pugi::node_pcdata).set_value(text.c_str());
    return false;
  });
}

Result<> load(pugi::xml_document& tree, std::string_view xml) {
  const auto parsed = tree.load_buffer(xml.data(), xml.size(), KEEP_EVERYTHING);
  if (!parsed) return fail("is damaged: {}", parsed.description());
  // Its entities would be written back as plain text.
  if (tree.find_child([](Node node) { return node.type() == pugi::node_doctype; })) {
    return std::unexpected("has a document type definition, which Word does not allow");
  }
  // The prefix comes first, since joining looks for "w:t" by name.
  use_word_prefix(tree.document_element());
  join_text_pieces(tree);
  return {};
}

}  // namespace

// The members are initialised in the order of their declaration, which matters here: the main part
// is looked up in archive_, and the relationships are read for main_part_.
WordPackage::WordPackage(std::string bytes, base::ZipReader archive)
    : bytes_(std::move(bytes)),
      archive_(std::move(archive)),
      main_part_(package::main_part(archive_, "word/document.xml")),
      relationships_(package::read_relationships(archive_, main_part_)) {}

Result<WordPackage> WordPackage::open(std::string bytes) {
  auto archive = TRY(base::ZipReader::from_bytes(bytes));
  return WordPackage(std::move(bytes), std::move(archive));
}

std::vector<std::string> WordPackage::related(std::string_view kind) const {
  std::vector<std::string> parts;
  for (const auto& relationship : relationships_) {
    // A part made by add_part is not in the archive, only among the trees.
    const bool present =
        archive_.contains(relationship.target) || trees_.contains(relationship.target);
    if (relationship.kind == kind && present) parts.push_back(relationship.target);
  }
  return parts;
}

Result<Node> WordPackage::root(const std::string& part) {
  if (const auto tree = trees_.find(part); tree != trees_.end())
    return tree->second.document_element();
  return parse(part, TRY(archive_.read(part)));
}

Result<Node> WordPackage::root_of_kind(std::string_view kind) {
  const auto parts = related(kind);
  return parts.empty() ? Node() : root(parts.front());
}

Result<Node> WordPackage::parse(const std::string& part, std::string_view xml) {
  // Parsed in its final place: the library's documents do not survive a move in every state.
  const auto loaded = load(trees_[part], xml);
  if (loaded) return trees_[part].document_element();
  // An entry left behind would make the next call of root return the damaged tree as a parsed
  // part.
  trees_.erase(part);
  return fail("{} {}", part, loaded.error());
}

Result<Node> WordPackage::add_part(std::string_view kind) {
  // With the main part "word/document.xml", the kind "comments" gives "word/comments.xml".
  const auto part = (fs::path(main_part_).parent_path() / kind).string() + ".xml";
  const auto types = TRY(root(std::string(package::CONTENT_TYPES_PART)));
  // An old entry for the same name would leave the part with two content types.
  remove(types.find_child_by_attribute("PartName", ("/" + part).c_str()));
  append_xml(types, doc_create::content_type_xml(part, kind));
  mark_changed(types);

  relate({.kind = std::string(kind), .target = fmt::format("{}.xml", kind)});
  // The stored XML has the target relative to the main part, while related and root work with full
  // part names, so the copy in memory is changed after relate has written the XML.
  relationships_.back().target = part;
  // The new part is not marked as changed here; it is written only once mark_changed is called for
  // it.
  return parse(part, doc_create::part_xml(kind, ""));
}

std::string WordPackage::add_link(std::string_view address) {
  // The main part must have been parsed through root before, as at throws when its tree is absent.
  auto document = trees_.at(main_part_).document_element();
  if (!document.attribute("xmlns:r"))
    document.append_attribute("xmlns:r") = package::REFERENCES_NAMESPACE.data();
  return relate({.kind = "hyperlink", .target = std::string(address), .external = true});
}

std::string WordPackage::relate(package::Relationship relationship) {
  // The count is only a first guess: with three relationships rId4 is tried, then rId5 if that is
  // taken.
  auto number = relationships_.size();
  do relationship.id = fmt::format("rId{}", ++number);
  while (std::ranges::count(relationships_, relationship.id, &package::Relationship::id) > 0);
  new_relationships_xml_ += package::relationship_xml(relationship);
  return relationships_.emplace_back(std::move(relationship)).id;
}

void WordPackage::mark_changed(Node node) {
  // Stores the document node above the root element, which is what changed_parts compares each
  // tree with.
  changed_.insert(node.root());
}

Result<> WordPackage::store_new_relationships() {
  if (new_relationships_xml_.empty()) return {};
  const auto part = package::relationships_part(main_part_);
  // A main part without relationships so far gets a new, empty list.
  const auto list =
      TRY(archive_.contains(part) ? root(part) : parse(part, package::relationships_xml({})));
  // The pending XML is emptied as it is taken, so a second call of changed_parts does not store it
  // twice.
  append_xml(list, std::exchange(new_relationships_xml_, {}));
  mark_changed(list);
  return {};
}

Result<std::vector<base::ZipEntry>> WordPackage::changed_parts() {
  // Comes before the loop, because it may itself parse a part and mark it as changed.
  TRY(store_new_relationships());
  std::vector<base::ZipEntry> entries;
  for (const auto& [part, tree] : trees_) {
    if (!changed_.contains(tree)) continue;
    TextWriter writer;
    tree.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    entries.push_back({part, std::move(writer.text)});
  }
  return entries;
}

Result<std::string> WordPackage::pack(const std::vector<base::ZipEntry>& parts) const {
  return base::write_zip(parts, bytes_);
}

}  // namespace velmar_desktop::tools::doc_edit
