#include "descriptors/xml_node.h"

#include <libxml/xmlmemory.h>

#include <stdexcept>

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool ElementMatches(xmlNodePtr node, const char* tag, const char* attribute, const char* value) {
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
    if (ElementMatches(n, tag, attribute, value)) return XmlNode(n);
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

bool XmlNode::Matches(const char* tag, const char* attribute, const char* value) const {
  return m_node != nullptr && ElementMatches(m_node, tag, attribute, value);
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
