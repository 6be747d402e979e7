#include "descriptors/xml_records.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

FPath P(const std::filesystem::path& p) { return FPath::FromAnsi(p.string()); }

// What a read handed over: the root's name and, for each record, its name and the text of its
// "id" attribute.
struct Records {
  bool ok = false;
  std::string root;
  std::vector<std::string> records;
};

class XmlRecordsTest : public ::testing::Test {
 protected:
  FPath Write(const std::string& text) {
    std::filesystem::path file = m_dir / "doc.xml";
    forge::WriteDescriptorFile(file, text);
    return P(file);
  }
  Records Read(const FPath& path) {
    Records r;
    r.ok = ReadXmlRecords(path, &r.root, [&r](const XmlNode& record) {
      r.records.push_back(std::string(reinterpret_cast<const char*>(record.Raw()->name)) + ":" +
                          record.Attribute("id"));
    });
    return r;
  }
  forge::TempDir m_dir;
};

TEST_F(XmlRecordsTest, FailsWithoutARootElement) {
  struct Case {
    const char* what;
    const char* text;  // null: no file at all
  } cases[] = {
      {"missing file", nullptr},
      {"empty file", ""},
      {"white space only", "  \n\t "},
      {"not XML", "hello, world"},
      {"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
  };
  for (const Case& c : cases) {
    FPath path = c.text == nullptr ? P(m_dir / "absent.xml") : Write(c.text);
    ::testing::internal::CaptureStderr();
    const Records r = Read(path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.root, "") << c.what;
    EXPECT_TRUE(r.records.empty()) << c.what;
  }
}

TEST_F(XmlRecordsTest, FailsOnAFolder) {
  std::filesystem::create_directory(m_dir / "info.xml");
  EXPECT_FALSE(Read(P(m_dir / "info.xml")).ok);
}

TEST_F(XmlRecordsTest, DamagedDocumentIsRecoveredSilently) {
  // A stray '&', a mismatched end tag and a document cut off inside an attribute value.
  const std::string text =
      "<info.xml><row table=\"a\"><column name=\"n\"><value String=\"x & y\"/></column></rowx>"
      "<row table=\"b\"><column name=\"n\"><value String=\"cut";
  std::vector<std::string> values;
  std::string root;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(ReadXmlRecords(Write(text), &root, [&values](const XmlNode& row) {
    values.push_back(row.Attribute("table") + "=" +
                     row.FindChild("column", "name", "n").FindChild("value").Attribute("String"));
  }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(root, "info.xml");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].rfind("a=", 0), 0u) << values[0];
  EXPECT_GT(values[0].size(), 2u);  // the value survives the stray '&'
  EXPECT_EQ(values[1], "b=cut");    // the row left open where the document breaks off
}

TEST_F(XmlRecordsTest, RecordsAreTheRootsElementChildrenInOrder) {
  const std::string text =
      "<top>text<!-- a comment --><?pi data?>"
      "<a id=\"a\"/>"
      "<b id=\"b1\" k=\"2\" j=\"\"><inner id=\"not a record\"/></b>"
      "<b id=\"b2\" k=\"3\"/>"
      "<c id=\"c&amp;&lt;&#x5FAE;\"/>"
      "</top><!-- after -->";
  const Records r = Read(Write(text));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.root, "top");
  // Text, comment and instruction are not elements; entities replaced, UTF-8 out.
  EXPECT_EQ(r.records, (std::vector<std::string>{"a:a", "b:b1", "b:b2", "c:c&<\xE5\xBE\xAE"}));

  const Records none = Read(Write("<!-- lead --><backup/>"));
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.root, "backup");
  EXPECT_TRUE(none.records.empty());
}

TEST_F(XmlRecordsTest, ARecordHoldsAllItsChildren) {
  // Many records, each read whole when handed over: the children and attributes below it.
  std::string text = "<top>";
  for (int i = 0; i < 5000; ++i) {
    text +=
        "<r id=\"" + std::to_string(i) + "\"><x k=\"1\"/>\n<y>t" + std::to_string(i) + "</y></r>\n";
  }
  text += "</top>";
  int seen = 0;
  std::string root;
  ASSERT_TRUE(ReadXmlRecords(Write(text), &root, [&seen](const XmlNode& r) {
    EXPECT_EQ(r.Attribute("id"), std::to_string(seen));
    EXPECT_EQ(r.FindChild("x").Attribute("k"), "1");
    EXPECT_EQ(r.FindChild("y").Text(), "t" + std::to_string(seen));
    EXPECT_TRUE(r.FindNext().IsEmpty());  // the records before it are gone, none after it yet
    ++seen;
  }));
  EXPECT_EQ(seen, 5000);
}

TEST_F(XmlRecordsTest, DocumentsDeclaringEntitiesOrAttributeListsAreRefused) {
  // 3 KB of references to a 10 KB entity: read, the attribute would be 10 MB long.
  std::string refs;
  for (int i = 0; i < 1000; ++i) refs += "&e;";
  const std::string amplified = "<!DOCTYPE r [<!ENTITY e \"" + std::string(10000, 'x') +
                                "\">]><r><a v=\"" + refs + "\"/></r>";
  struct Case {
    const char* what;
    std::string text;
    bool loads;
  } cases[] = {
      {"general entity in an attribute", amplified, false},
      {"declared, never used", "<!DOCTYPE r [<!ENTITY e \"x\">]><r><a/></r>", false},
      {"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"\">]><r><a/></r>", false},
      {"external entity",
       "<!DOCTYPE r [<!ENTITY e SYSTEM \"/etc/hostname\">]><r><a v=\"&e;\"/></r>", false},
      // Read without the attribute, each element would copy a 1 MiB default.
      {"attribute default",
       "<!DOCTYPE r [<!ATTLIST a v CDATA \"" + std::string(1 << 20, 'd') + "\">]><r><a/></r>",
       false},
      {"attribute list without a default", "<!DOCTYPE r [<!ATTLIST a v CDATA #IMPLIED>]><r><a/></r>",
       false},
      {"document type without entities", "<!DOCTYPE r [<!ELEMENT r ANY>]><r><a/></r>", true},
      {"document type naming an external subset", "<!DOCTYPE r SYSTEM \"r.dtd\"><r><a/></r>", true},
  };
  for (const Case& c : cases) {
    const Records r = Read(Write(c.text));
    EXPECT_EQ(r.ok, c.loads) << c.what;
    EXPECT_EQ(r.records.size(), c.loads ? 1u : 0u) << c.what;
  }
}

TEST_F(XmlRecordsTest, FindChildAndFindNextMatchTagAttributeAndValue) {
  const std::string text =
      "<top><rec>text<!-- a comment --><?pi data?>"
      "<a id=\"a\"/>"
      "<b id=\"b1\" k=\"2\" j=\"\"/>"
      "<b id=\"b2\" k=\"3\"/>"
      "<b id=\"b3\"/>"
      "<c id=\"c&amp;&lt;&#x5FAE;\"/>"
      "</rec></top>";
  int records = 0;
  std::string root;
  ASSERT_TRUE(ReadXmlRecords(Write(text), &root, [&records](const XmlNode& top) {
    ++records;
    struct Case {
      const char* tag;
      const char* attribute;
      const char* value;
      const char* id;  // "" when nothing matches
    } cases[] = {
        {nullptr, nullptr, nullptr, "a"},  // text, comment and instruction are not elements
        {"b", nullptr, nullptr, "b1"},
        {"b", "k", "3", "b2"},
        {nullptr, "k", nullptr, "b1"},
        {nullptr, "j", "", "b1"},  // an empty value is still a value to compare
        {"b", "k", "9", ""},
        {"B", nullptr, nullptr, ""},  // names are case-sensitive
        {"b", "K", nullptr, ""},
        {"c", nullptr, nullptr, "c&<\xE5\xBE\xAE"},  // entities replaced, UTF-8 out
    };
    for (const Case& c : cases) {
      XmlNode n = top.FindChild(c.tag, c.attribute, c.value);
      EXPECT_EQ(n.IsEmpty(), std::strlen(c.id) == 0) << (c.tag ? c.tag : "*");
      EXPECT_EQ(n.Attribute("id"), c.id) << (c.tag ? c.tag : "*");
      EXPECT_EQ(n.Matches(c.tag, c.attribute, c.value), !n.IsEmpty()) << (c.tag ? c.tag : "*");
    }
    EXPECT_TRUE(top.Matches("rec"));
    EXPECT_FALSE(top.Matches("rec", "id"));

    XmlNode b1 = top.FindChild("b");
    EXPECT_EQ(b1.FindNext("b").Attribute("id"), "b2");
    EXPECT_EQ(b1.FindNext("b", "k").FindNext("b").Attribute("id"), "b3");
    EXPECT_TRUE(b1.FindNext("b", "k", "2").IsEmpty());  // only siblings after this one
    EXPECT_EQ(b1.FindNext().Attribute("id"), "b2");

    // A handle of nothing answers nothing.
    XmlNode none;
    EXPECT_TRUE(none.FindChild().IsEmpty());
    EXPECT_TRUE(none.FindNext().IsEmpty());
    EXPECT_FALSE(none.Matches());
    EXPECT_EQ(none.Attribute("id"), "");
    EXPECT_EQ(top.FindChild("a").Attribute("missing"), "");
  }));
  EXPECT_EQ(records, 1);
}

TEST_F(XmlRecordsTest, AFileOverTheBoundIsRefusedUnread) {
  const FPath path = Write("<top><a id=\"1\"/></top>");
  std::filesystem::resize_file(m_dir / "doc.xml", (64 << 20) + 1);
  ::testing::internal::CaptureStdout();
  const Records r = Read(path);
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("file too large(", 0), 0u);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.records.empty());
}

// Each record handed over, serialised, and the root's element children of the tree libxml2
// makes of the whole text with the same options.
std::vector<std::string> WholeTreeRecords(const std::string& text, std::string* root, bool* ok) {
  std::vector<std::string> out;
  const int options = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
  xmlDocPtr doc =
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options);
  const xmlNodePtr top = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
  const xmlDtdPtr dtd = doc != nullptr ? doc->intSubset : nullptr;
  *ok = top != nullptr &&
        !(dtd != nullptr &&
          (dtd->entities != nullptr || dtd->pentities != nullptr || dtd->attributes != nullptr));
  root->clear();
  if (*ok) {
    *root = reinterpret_cast<const char*>(top->name);
    for (xmlNodePtr n = top->children; n != nullptr; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      xmlBufferPtr buffer = xmlBufferCreate();
      xmlNodeDump(buffer, doc, n, 0, 0);
      out.emplace_back(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
      xmlBufferFree(buffer);
    }
  }
  if (doc != nullptr) xmlFreeDoc(doc);
  return out;
}

TEST_F(XmlRecordsTest, EveryCutAndEveryChangedByteGiveTheWholeTreesRecords) {
  std::string sample =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<info.xml>\n"
      "  <row table=\"BackupFilePhoneInfo\"><column name=\"productBrand\"><value "
      "String=\"HUAWEI &amp; co\"/></column></row>\n"
      "  <!-- note --><row table=\"m\"><column name=\"name\"><value String=\"a\"/></column>"
      "<column name=\"x\">text<b>bold</b></column></row>\n"
      "  <row table=\"m\"><![CDATA[<raw>]]><column name=\"name\"><value "
      "String=\"b\"/></column></row>\n"
      "</info.xml>\n";
  const auto compare = [this](const std::string& text, const std::string& what) {
    std::string wholeRoot;
    bool wholeOk = false;
    const std::vector<std::string> whole = WholeTreeRecords(text, &wholeRoot, &wholeOk);
    std::vector<std::string> read;
    std::string root;
    const bool ok = ReadXmlRecords(Write(text), &root, [&read](const XmlNode& record) {
      xmlBufferPtr buffer = xmlBufferCreate();
      xmlNodeDump(buffer, record.Raw()->doc, record.Raw(), 0, 0);
      read.emplace_back(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
      xmlBufferFree(buffer);
    });
    EXPECT_EQ(ok, wholeOk) << what;
    if (!ok || !wholeOk) return;
    EXPECT_EQ(root, wholeRoot) << what;
    EXPECT_EQ(read, whole) << what;
  };
  // Read in many pieces: records cross the pieces' bounds.
  std::string many = "<top>";
  for (int i = 0; i < 20000; ++i) {
    many += "<r id=\"" + std::to_string(i) + "\" a=\"&lt;" + std::string(i % 97, 'v') +
            "\"><x>t&amp;" + std::to_string(i) + "</x><!-- c --></r>\n";
  }
  compare(many + "</top>", "many records");
  compare(many.substr(0, many.size() - 777), "many records, cut");
  for (size_t n = 0; n <= sample.size(); ++n) {
    compare(sample.substr(0, n), "cut at " + std::to_string(n));
  }
  for (size_t i = 0; i < sample.size(); ++i) {
    for (char c : std::string("<>&\"/!x \0", 9)) {
      std::string changed = sample;
      changed[i] = c;
      compare(changed, "byte " + std::to_string(i) + " as " + std::to_string(c));
    }
  }
}

TEST(XmlNodeOwnership, CopyAssigningOverAnOwningHandleThrows) {
  const char text[] = "<r><x/></r>";
  xmlDocPtr raw = xmlReadMemory(text, sizeof text - 1, nullptr, nullptr, 0);
  ASSERT_NE(raw, nullptr);
  XmlNode owner(xmlDocGetRootElement(raw), raw);
  ASSERT_TRUE(owner.OwnsDocument());

  // Copies and moves: a copy borrows, a move hands the document on. Under AddressSanitizer a
  // copy that freed the document as well would show up as a double free.
  XmlNode borrowed(owner);
  EXPECT_FALSE(borrowed.OwnsDocument());
  EXPECT_EQ(borrowed.Raw(), owner.Raw());
  XmlNode child = owner.FindChild("x");
  EXPECT_FALSE(child.OwnsDocument());
  borrowed = child;  // assignment over a borrowing handle is fine
  EXPECT_EQ(borrowed.Raw(), child.Raw());

  try {
    owner = child;
    FAIL() << "copy assignment over an owning handle must throw";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "doc handler does not support copy assignment");
  }
  EXPECT_EQ(owner.Raw(), xmlDocGetRootElement(raw));  // unchanged by the refused assignment

  XmlNode moved(std::move(owner));
  EXPECT_TRUE(moved.OwnsDocument());
  EXPECT_FALSE(owner.OwnsDocument());
}

}  // namespace
