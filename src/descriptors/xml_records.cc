#include "descriptors/xml_records.h"

#include <errno.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "descriptors/descriptor_bytes.h"
#include "platform/backup_file.h"

namespace {

struct RecordRun {
  int fd = -1;
  uint64_t read = 0;
  bool tooLarge = false;
  bool readFailed = false;
  bool declaresRefused = false;  // entities or attribute lists
  xmlNodePtr root = nullptr;
  const std::function<void(const XmlNode&)>* onRecord = nullptr;
};

RecordRun* RunOf(void* ctx) {
  return static_cast<RecordRun*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

int ReadPiece(void* context, char* buffer, int length) {
  auto* run = static_cast<RecordRun*>(context);
  for (;;) {
    const ssize_t n = ::read(run->fd, buffer, static_cast<size_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      run->readFailed = true;
      return -1;
    }
    run->read += static_cast<uint64_t>(n);
    // A file that grows while it is read is held to the same bound.
    if (run->read > kDescriptorMaxBytes) {
      run->tooLarge = true;
      return -1;
    }
    return static_cast<int>(n);
  }
}

void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                  int namespaceCount, const xmlChar** namespaces, int attributeCount,
                  int defaultedCount, const xmlChar** attributes) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  RecordRun* run = RunOf(ctx);
  if (run->root == nullptr && ctxt->myDoc != nullptr) {
    // The internal subset, where entities and attribute lists are declared, lies before the
    // root element.
    const xmlDtdPtr dtd = ctxt->myDoc->intSubset;
    if (dtd != nullptr &&
        (dtd->entities != nullptr || dtd->pentities != nullptr || dtd->attributes != nullptr)) {
      run->declaresRefused = true;
      xmlStopParser(ctxt);
      return;
    }
  }
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaceCount, namespaces, attributeCount,
                        defaultedCount, attributes);
  if (run->root == nullptr && ctxt->myDoc != nullptr) run->root = xmlDocGetRootElement(ctxt->myDoc);
}

// Hands over every element child of the root and frees all of the root's children: what the
// parser adds next starts a fresh list.
void HandOverChildren(RecordRun* run) {
  xmlNodePtr child = run->root->children;
  while (child != nullptr) {
    xmlNodePtr next = child->next;
    if (child->type == XML_ELEMENT_NODE) (*run->onRecord)(XmlNode(child));
    xmlUnlinkNode(child);
    xmlFreeNode(child);
    child = next;
  }
}

void EndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  RecordRun* run = RunOf(ctx);
  const xmlNodePtr ended = ctxt->node;
  xmlSAX2EndElementNs(ctx, localname, prefix, uri);
  if (ended != nullptr && run->root != nullptr && ended->parent == run->root &&
      ctxt->node == run->root) {
    HandOverChildren(run);
  }
}

}  // namespace

bool ReadXmlRecords(const FPath& path, std::string* rootName,
                    const std::function<void(const XmlNode& record)>& onRecord) {
  rootName->clear();
  if (path.empty()) return false;
  // Only a regular file, opened without waiting (a FIFO in its place must not hold the open).
  RecordRun run;
  run.onRecord = &onRecord;
  run.fd = platform::OpenForReading(path.Native());
  if (run.fd < 0) return false;
  struct stat st;
  if (::fstat(run.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    ::close(run.fd);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kDescriptorMaxBytes) {
    ::close(run.fd);
    ReportFileTooLarge(path, kDescriptorMaxBytes);
    return false;
  }

  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) {
    ::close(run.fd);
    return false;
  }
  ctxt->_private = &run;
  ctxt->sax->startElementNs = StartElement;
  ctxt->sax->endElementNs = EndElement;
  // Recovering mode keeps what a damaged document still holds; the library's own error lines
  // are silenced (they do not change what is parsed), and it never reaches for the network.
  const int options = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
  xmlDocPtr doc = xmlCtxtReadIO(ctxt, ReadPiece, nullptr, &run, nullptr, nullptr, options);
  ::close(run.fd);
  bool ok = doc != nullptr && run.root != nullptr && !run.declaresRefused && !run.tooLarge &&
            !run.readFailed;
  if (ok) {
    *rootName = reinterpret_cast<const char*>(run.root->name);
    // A record the document broke off inside never ended: it is handed over as it stands.
    HandOverChildren(&run);
  }
  if (run.tooLarge) ReportFileTooLarge(path, kDescriptorMaxBytes);
  if (doc != nullptr) xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return ok;
}
