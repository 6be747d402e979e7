// Reading an XML descriptor record by record. Descriptors are long lists of small elements
// below their root (the rows of info.xml, the File elements of a media list); a tree of the
// whole document takes about ten times the file's size, so each element child of the root is
// handed over once it is complete and freed before the parser goes on. The file is read in
// pieces; what the parser makes of it, a damaged document included, is the tree libxml2 builds
// of the whole.
#pragma once

#include <functional>
#include <string>

#include "base/fpath.h"
#include "descriptors/xml_node.h"

// Reads the descriptor at `path` (at most kDescriptorMaxBytes, else refused with "file too
// large"), in recovering mode, silent, never reaching for the network. Each element child of the
// root element goes to `onRecord` in document order, with everything it holds, children and
// attributes read through XmlNode; a child left open where the document breaks off comes last.
// `rootName` gets the root element's name. False when the file is missing, empty or unreadable,
// when no root element comes out, or when the document declares entities or attribute lists
// (libxml2 expands an entity reference in an attribute anew on every read of it, and copies an
// attribute's declared default on every read of an element without it, so a few kilobytes of
// references to one large entity, or a large default, would become gigabytes of copying; no
// record is handed over then). Descriptors declare neither. A read that
// fails, or a file that grows past the bound, is found only on the way: the caller keeps what
// the records told it only when the answer is true.
bool ReadXmlRecords(const FPath& path, std::string* rootName,
                    const std::function<void(const XmlNode& record)>& onRecord);
