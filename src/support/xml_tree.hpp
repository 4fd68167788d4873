#pragma once
// Walking a parsed XML tree without recursion. Documents come from outside
// (telegrams, station files) and may nest tens of thousands of levels deep; a
// recursive walk would run off the thread's stack. Both helpers move through the
// tree by parent and sibling links, so they need no stack of their own.

#include <cstddef>

#include <pugixml.hpp>

namespace quorvel {

// Readers refuse documents nested deeper than this many element levels; no
// document the program reads comes near it.
inline constexpr std::size_t kMaxXmlDepth = 128;

// Calls `visit(element)` for `root` (when it is an element) and every element
// below it, in document order, until `visit` returns true. Returns the element
// that stopped the walk, or an empty node.
template <class Visit>
pugi::xml_node xml_find_element(pugi::xml_node root, Visit&& visit) {
    pugi::xml_node node = root;
    while (node) {
        if (node.type() == pugi::node_element && visit(node)) return node;
        if (pugi::xml_node child = node.first_child()) {
            node = child;
            continue;
        }
        while (node != root && !node.next_sibling()) node = node.parent();
        if (node == root) break;
        node = node.next_sibling();
    }
    return {};
}

// Calls `visit(element)` for `root` and every element below it, in document order.
template <class Visit>
void xml_for_each_element(pugi::xml_node root, Visit&& visit) {
    xml_find_element(root, [&](pugi::xml_node element) {
        visit(element);
        return false;
    });
}

// True when no element under `root` lies more than `limit` element levels deep
// (`root` itself is level 1).
inline bool xml_depth_within(pugi::xml_node root, std::size_t limit) {
    std::size_t depth = 0;
    pugi::xml_node node = root;
    while (node) {
        if (node.type() == pugi::node_element && ++depth > limit) return false;
        if (pugi::xml_node child = node.first_child()) {
            node = child;
            continue;
        }
        if (node.type() == pugi::node_element) --depth;
        while (node != root && !node.next_sibling()) {
            node = node.parent();
            if (node.type() == pugi::node_element) --depth;
        }
        if (node == root) break;
        node = node.next_sibling();
    }
    return true;
}

}  // namespace quorvel
