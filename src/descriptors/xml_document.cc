#include "descriptors/xml_document.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "descriptors/descriptor_bytes.h"

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool Matches(xmlNodePtr node, const char* tag, const char* attribute, const char* value) {
  if (node->type != XML_ELEMENT_NODE) return false;
  if (tag != nullptr && xmlStrcmp(node->name, X(tag)) != 0) return false;
  if (attribute == nullptr) return true;
  if (xmlHasProp(node, X(attribute)) == nullptr) return false;
  if (value == nullptr) return true;
  xmlChar* text = xmlGetProp(node, X(attribute));
  bool equal = text != nullptr && xmlStrcmp(text, X(value)) == 0;
  xmlFree(text);
  return equal;
}

XmlNode FirstMatch(xmlNodePtr from, const char* tag, const char* attribute, const char* value) {
  for (xmlNodePtr n = from; n != nullptr; n = n->next) {
    if (Matches(n, tag, attribute, value)) return XmlNode(n);
  }
  return XmlNode();
}

}  // namespace

XmlNode& XmlNode::operator=(const XmlNode& other) {
  if (m_doc != nullptr) throw std::logic_error("doc handler does not support copy assignment");
  m_node = other.m_node;
  return *this;
}

XmlNode::~XmlNode() {
  if (m_doc != nullptr) xmlFreeDoc(m_doc);
}

XmlNode XmlNode::FindChild(const char* tag, const char* attribute, const char* value) const {
  if (m_node == nullptr) return XmlNode();
  return FirstMatch(m_node->children, tag, attribute, value);
}

XmlNode XmlNode::FindNext(const char* tag, const char* attribute, const char* value) const {
  if (m_node == nullptr) return XmlNode();
  return FirstMatch(m_node->next, tag, attribute, value);
}

FString XmlNode::Attribute(const char* name) const {
  if (m_node == nullptr) return FString();
  xmlChar* text = xmlGetProp(m_node, X(name));
  if (text == nullptr) return FString();
  FString result(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return result;
}

FString XmlNode::Text() const {
  if (m_node == nullptr) return FString();
  xmlChar* text = xmlNodeGetContent(m_node);
  if (text == nullptr) return FString();
  FString result(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return result;
}

XmlDocument::~XmlDocument() { Free(); }

void XmlDocument::Free() {
  if (m_doc != nullptr) xmlFreeDoc(m_doc);
  m_doc = nullptr;
  m_root = nullptr;
}

bool XmlDocument::Load(const FPath& path) {
  Free();
  std::string bytes;
  if (!ReadDescriptorBytes(path, &bytes) || bytes.empty()) return false;
  // libxml2 takes the length as an int.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  // Recovering mode keeps what a damaged document still holds; the library's own error lines
  // are silenced (they do not change what is parsed), and it never reaches for the network.
  const int options = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
  m_doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
  if (m_doc == nullptr) return false;
  m_root = xmlDocGetRootElement(m_doc);
  // Descriptors declare no entities. A document that does is refused: libxml2 expands an entity
  // reference in an attribute anew on every read of it, so a few kilobytes of references to one
  // large entity would become gigabytes of text and minutes of copying.
  const xmlDtdPtr dtd = m_doc->intSubset;
  const bool declaresEntities =
      dtd != nullptr && (dtd->entities != nullptr || dtd->pentities != nullptr);
  if (m_root == nullptr || declaresEntities) {
    Free();
    return false;
  }
  return true;
}

XmlNode XmlDocument::FindTop(const char* name) const {
  if (m_root == nullptr) return XmlNode();
  return FirstMatch(m_root, name, nullptr, nullptr);
}
