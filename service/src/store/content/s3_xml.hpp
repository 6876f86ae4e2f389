#pragma once
// Just enough XML for S3's answers: their documents are flat lists of simple elements without
// attributes that matter, so elements are found by name and their text entity-decoded.
#include <string>
#include <string_view>
#include <vector>

namespace redar::content::s3_xml {

// The contents of every <name>...</name> element in `xml`, in order (nested the same name does
// not occur in S3's answers).
std::vector<std::string_view> elements(std::string_view xml, std::string_view name);
// The decoded text of the first <name> element; "" when there is none.
std::string text(std::string_view xml, std::string_view name);
// Replaces &amp; &lt; &gt; &quot; &apos; and numeric references.
std::string decode(std::string_view text);
// Escapes & < > " for element text.
std::string escape(std::string_view text);

}  // namespace redar::content::s3_xml
