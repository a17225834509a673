/*
 * Finds, adds and removes nodes in a pugixml tree. Searches downward use walk and so give document
 * order; starting from an empty node they find nothing.
 */
#include "documents/docx_editor/tree.h"

#include "base/text.h"

namespace velmar_desktop::tools::doc_edit {

Nodes descendants(Node root, std::string_view name) {
  Nodes found;
  walk(root, [&](Node node) {
    if (is(node, name)) found.push_back(node);
    return true;
  });
  return found;
}

Nodes members(Node parent, std::initializer_list<std::string_view> names) {
  Nodes found;
  walk(parent, [&](Node node) {
    if (base::is_one_of(node.name(), names)) found.push_back(node);
    // Only these wrappers are entered, so the rows of a table inside a cell are not taken for rows
    // of the outer table.
    return base::is_one_of(node.name(), {"w:sdt", "w:sdtContent", "w:customXml"});
  });
  return found;
}

Node ancestor(Node node, std::string_view name) {
  // The climb starts at the parent, so a node is not its own ancestor.
  do node = node.parent();
  while (node && !is(node, name));
  return node;
}

Node properties(Node owner, const char* name) {
  if (const auto existing = owner.child(name)) return existing;
  // Only a row's exceptions come before the properties.
  const auto before = owner.child("w:tblPrEx");
  return before ? owner.insert_child_after(name, before) : owner.prepend_child(name);
}

Nodes append_xml(Node parent, std::string_view xml) {
  // Whatever follows the old last child after parsing is new; with no old child, everything is.
  const auto last_old = parent.last_child();
  parent.append_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                       pugi::encoding_utf8);
  Nodes added;
  for (auto node = last_old ? last_old.next_sibling() : parent.first_child(); node;
       node = node.next_sibling())
    added.push_back(node);
  return added;
}

void remove(Node node) {
  node.parent().remove_child(node);
}

void remove_children(Node parent, std::initializer_list<const char*> names) {
  for (const auto* name : names) {
    // remove_child takes the first match and returns false when none is left.
    while (parent.remove_child(name)) {
    }
  }
}

}  // namespace velmar_desktop::tools::doc_edit
