#pragma once

/// Moving about in the tree of a Word part. Nothing here recurses, whatever the depth.

#include <cstring>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace velmar_desktop::tools::doc_edit {

using Node = pugi::xml_node;
using Nodes = std::vector<Node>;

/// Compares without measuring the node's name first: it runs for every node of long documents.
inline bool is(Node node, std::string_view name) {
  const char* own = node.name();
  return std::strncmp(own, name.data(), name.size()) == 0 && own[name.size()] == '\0';
}

/// Visits what lies below `root` in document order, and goes into a node when `visit` says so.
/// A template, since it runs for every node of long documents.
template <typename Visit>
void walk(Node root, Visit&& visit) {
  for (auto node = root.first_child(); node;) {
    if (visit(node) && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    node = node == root ? Node() : node.next_sibling();
  }
}

Nodes descendants(Node root, std::string_view name);
/// The children with one of these names, also those inside content controls.
Nodes members(Node parent, std::initializer_list<std::string_view> names);
Node ancestor(Node node, std::string_view name);

/// The child that holds the properties of `owner`, such as "w:pPr"; it is added when missing.
Node properties(Node owner, const char* name);
/// Parses a piece of XML onto the end of `parent`, and gives its top nodes.
Nodes append_xml(Node parent, std::string_view xml);
void remove(Node node);
/// Removes all children with one of these names.
void remove_children(Node parent, std::initializer_list<const char*> names);

}  // namespace velmar_desktop::tools::doc_edit
