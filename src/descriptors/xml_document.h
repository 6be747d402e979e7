// Thin handles over libxml2 for reading info.xml: a document that owns its parsed tree, and a
// node handle that walks elements and reads attribute texts.
#pragma once

#include <libxml/tree.h>

#include "base/fpath.h"
#include "base/fstring.h"

// A handle of one element, or of none. A handle normally borrows its element from an
// XmlDocument; one built with an owned document frees that document when it ends, and such a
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

// One parsed XML document and its root element; the document is freed when the object ends.
class XmlDocument {
 public:
  XmlDocument() = default;
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Reads the whole file and parses it in recovering mode, so a damaged document still yields
  // what libxml2 could make of it. False when the file is missing, empty or unreadable, when
  // no document or no root element comes out, or when the document declares entities.
  bool Load(const FPath& path);

  XmlNode Root() const { return XmlNode(m_root); }
  // The first element named `name` among the root element and the nodes after it.
  XmlNode FindTop(const char* name) const;

 private:
  void Free();

  xmlDocPtr m_doc = nullptr;
  xmlNodePtr m_root = nullptr;
};
