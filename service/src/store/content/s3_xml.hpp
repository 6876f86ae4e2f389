#pragma once
// S3's XML answers, read with expat into a small tree. S3's documents are elements holding either
// text or other elements, with no attributes that matter; names are matched without their
// namespace (S3 and radosgw put every element in http://s3.amazonaws.com/doc/2006-03-01/).
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace redar::content::s3_xml {

// A document that is not well-formed XML, one cut short included.
class Malformed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Element {
  std::string name;  // the local name, without its namespace
  std::string text;  // the character data directly inside: entities, references and CDATA decoded
  std::vector<Element> children;

  // The first child named `name`; null when there is none.
  const Element* child(std::string_view name) const;
  // The text of the first child named `name`; "" when there is none.
  std::string text_of(std::string_view name) const;
  // Every child named `name`, in order.
  std::vector<const Element*> all(std::string_view name) const;
};

// The root element of `xml`, which must be one whole well-formed document; throws Malformed
// otherwise. A document type declaration is refused too (S3 sends none; it alone could define
// entities).
Element parse(std::string_view xml);
// The same, or nothing when `xml` is not such a document (the body of a failed request may be
// anything, or empty).
std::optional<Element> parse_if_xml(std::string_view xml);

// Escapes & < > " for element text, and a carriage return, which XML would read back as a line
// feed.
std::string escape(std::string_view text);

}  // namespace redar::content::s3_xml
