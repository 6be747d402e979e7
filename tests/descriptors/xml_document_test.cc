#include "descriptors/xml_document.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "forge/descriptor_writer.h"
#include "forge/temp_dir.h"

namespace {

FPath P(const std::filesystem::path& p) { return FPath::FromAnsi(p.string()); }

class XmlDocumentTest : public ::testing::Test {
 protected:
  FPath Write(const std::string& text) {
    std::filesystem::path file = m_dir / "doc.xml";
    forge::WriteDescriptorFile(file, text);
    return P(file);
  }
  forge::TempDir m_dir;
};

TEST_F(XmlDocumentTest, LoadFailsWithoutARootElement) {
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
    XmlDocument doc;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(doc.Load(path)) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_TRUE(doc.Root().IsEmpty()) << c.what;
    EXPECT_TRUE(doc.FindTop("info.xml").IsEmpty()) << c.what;
  }
}

TEST_F(XmlDocumentTest, LoadFailsOnAFolder) {
  std::filesystem::create_directory(m_dir / "info.xml");
  XmlDocument doc;
  EXPECT_FALSE(doc.Load(P(m_dir / "info.xml")));
}

TEST_F(XmlDocumentTest, DamagedDocumentIsRecoveredSilently) {
  // A stray '&', a mismatched end tag and a document cut off inside an attribute value.
  const std::string text =
      "<info.xml><row table=\"a\"><column name=\"n\"><value String=\"x & y\"/></column></rowx>"
      "<row table=\"b\"><column name=\"n\"><value String=\"cut";
  XmlDocument doc;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(doc.Load(Write(text)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  XmlNode top = doc.FindTop("info.xml");
  ASSERT_FALSE(top.IsEmpty());
  XmlNode a = top.FindChild("row", "table", "a");
  ASSERT_FALSE(a.IsEmpty());
  EXPECT_FALSE(a.FindChild("column", "name", "n").FindChild("value").Attribute("String").empty());
  EXPECT_EQ(a.FindNext("row", "table", "b").FindChild("column").FindChild("value").Attribute(
                "String"),
            "cut");
}

TEST_F(XmlDocumentTest, FindChildAndFindNextMatchTagAttributeAndValue) {
  const std::string text =
      "<top>text<!-- a comment --><?pi data?>"
      "<a id=\"a\"/>"
      "<b id=\"b1\" k=\"2\" j=\"\"/>"
      "<b id=\"b2\" k=\"3\"/>"
      "<b id=\"b3\"/>"
      "<c id=\"c&amp;&lt;&#x5FAE;\"/>"
      "</top>";
  XmlDocument doc;
  ASSERT_TRUE(doc.Load(Write(text)));
  XmlNode top = doc.FindTop("top");
  ASSERT_FALSE(top.IsEmpty());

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
  }

  XmlNode b1 = top.FindChild("b");
  EXPECT_EQ(b1.FindNext("b").Attribute("id"), "b2");
  EXPECT_EQ(b1.FindNext("b", "k").FindNext("b").Attribute("id"), "b3");
  EXPECT_TRUE(b1.FindNext("b", "k", "2").IsEmpty());  // only siblings after this one
  EXPECT_EQ(b1.FindNext().Attribute("id"), "b2");

  // A handle of nothing answers nothing.
  XmlNode none;
  EXPECT_TRUE(none.FindChild().IsEmpty());
  EXPECT_TRUE(none.FindNext().IsEmpty());
  EXPECT_EQ(none.Attribute("id"), "");
  EXPECT_EQ(top.FindChild("a").Attribute("missing"), "");
}

TEST_F(XmlDocumentTest, DocumentsDeclaringEntitiesAreRefused) {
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
      {"declared, never used", "<!DOCTYPE r [<!ENTITY e \"x\">]><r/>", false},
      {"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"\">]><r/>", false},
      {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"/etc/hostname\">]><r a=\"&e;\"/>",
       false},
      {"document type without entities", "<!DOCTYPE r [<!ELEMENT r EMPTY>]><r/>", true},
      {"document type naming an external subset", "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>", true},
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    EXPECT_EQ(doc.Load(Write(c.text)), c.loads) << c.what;
    EXPECT_EQ(doc.FindTop("r").IsEmpty(), !c.loads) << c.what;
  }
}

TEST_F(XmlDocumentTest, FindTopLooksAtTheRootOnly) {
  XmlDocument doc;
  ASSERT_TRUE(doc.Load(Write("<!-- lead --><backup><info.xml/></backup>")));
  EXPECT_TRUE(doc.FindTop("info.xml").IsEmpty());  // a child of the root is not at the top
  EXPECT_FALSE(doc.FindTop("backup").IsEmpty());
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
