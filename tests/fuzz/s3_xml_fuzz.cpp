// S3's XML reader on arbitrary bytes: it returns a tree or throws Malformed, nothing else, and
// never reads out of bounds; a tree written back out (each element's text escaped, then its
// children) reads back as the same tree, so no text is lost or altered on the way in.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "store/content/s3_xml.hpp"

namespace {

using redar::content::s3_xml::Element;

void write(const Element& element, std::string& out) {
  out += "<" + element.name + ">" + redar::content::s3_xml::escape(element.text);
  for (const auto& child : element.children) write(child, out);
  out += "</" + element.name + ">";
}

bool same(const Element& a, const Element& b) {
  if (a.name != b.name || a.text != b.text || a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (!same(a.children[i], b.children[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::optional<Element> tree;
  try {
    tree = redar::content::s3_xml::parse(xml);
  } catch (const redar::content::s3_xml::Malformed&) {
    return 0;
  }
  if (tree->name.empty()) {
    std::fprintf(stderr, "a document without a root element's name was accepted\n");
    std::abort();
  }
  std::string written;
  write(*tree, written);
  const auto again = redar::content::s3_xml::parse_if_xml(written);
  if (!again || !same(*tree, *again)) {
    std::fprintf(stderr, "the tree written back reads differently:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
