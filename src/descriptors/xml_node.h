// A thin handle over libxml2 elements for reading descriptors: walks elements and reads
// attribute texts.
#pragma once

#include <libxml/tree.h>

#include "base/fstring.h"

// A handle of one element, or of none. A handle normally borrows its element from a document
// being read; one built with an owned document frees that document when it ends, and such a
// handle refuses to be copy-assigned over (it would lose the document it holds).
class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(xmlNodePtr node) : m_node(node) {}
  // Takes ownership of `ownedDoc`.
  XmlNode(xmlNodePtr node, xmlDocPtr ownedDoc) : m_node(node), m_doc(ownedDoc) {}
  // A copy borrows the element; it never owns the document.
  XmlNode(const XmlNode& other) : m_node(other.m_node) {}
  XmlNode(XmlNode&& other) noexcept : m_node(other.m_node), m_doc(other.m_doc) {
    other.m_doc = nullptr;
  }
  // Throws std::logic_error "doc handler does not support copy assignment" when this handle
  // owns a document.
  XmlNode& operator=(const XmlNode& other);
  ~XmlNode();

  bool IsEmpty() const { return m_node == nullptr; }
  explicit operator bool() const { return m_node != nullptr; }
  xmlNodePtr Raw() const { return m_node; }
  bool OwnsDocument() const { return m_doc != nullptr; }

  // Whether this is an element named `tag`, having the attribute `attribute` whose text equals
  // `value`; a null argument leaves that test out. False for an empty handle.
  bool Matches(const char* tag = nullptr, const char* attribute = nullptr,
               const char* value = nullptr) const;
  // The first child element named `tag`, having the attribute `attribute` whose text equals
  // `value`. A null argument leaves that test out. An empty handle answers an empty handle.
  XmlNode FindChild(const char* tag = nullptr, const char* attribute = nullptr,
                    const char* value = nullptr) const;
  // The same test over the elements that follow this one among its siblings.
  XmlNode FindNext(const char* tag = nullptr, const char* attribute = nullptr,
                   const char* value = nullptr) const;
  // The attribute's text (UTF-8, entities replaced); empty when the handle is empty or the
  // attribute is missing.
  FString Attribute(const char* name) const;
  // The element's text content (UTF-8, entities replaced, the text of nested elements
  // included); empty for an empty handle.
  FString Text() const;

 private:
  xmlNodePtr m_node = nullptr;
  xmlDocPtr m_doc = nullptr;
};
