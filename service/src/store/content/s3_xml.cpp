#include "store/content/s3_xml.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>

#include "text/markup.hpp"

namespace redar::content::s3_xml {

namespace {

// Expat gives a namespaced name as "URI local"; a local name holds no space.
constexpr char kNamespaceSeparator = ' ';
// S3's documents nest four deep; a deeper one is refused before its tree grows unbounded.
constexpr std::size_t kMaxDepth = 32;

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// The tree as expat's callbacks build it.
class Builder {
 public:
  explicit Builder(XML_Parser parser) : parser_(parser) {}

  static void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char**) {
    static_cast<Builder*>(user)->guarded([&](Builder& self) { self.start(name); });
  }
  static void XMLCALL on_end(void* user, const XML_Char*) {
    static_cast<Builder*>(user)->guarded([](Builder& self) { self.open_.pop_back(); });
  }
  static void XMLCALL on_text(void* user, const XML_Char* text, int size) {
    static_cast<Builder*>(user)->guarded([&](Builder& self) {
      if (!self.open_.empty()) self.open_.back()->text.append(text, static_cast<std::size_t>(size));
    });
  }
  static void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Builder*>(user)->refuse("a document type declaration");
  }

  // Throws what a callback stopped the parser for, if anything.
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
    if (!refused_.empty()) throw Malformed("S3 XML: " + refused_ + " is not allowed");
  }

  Element take_root() { return std::move(root_); }

 private:
  void start(std::string_view name) {
    const auto separator = name.rfind(kNamespaceSeparator);
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
    if (open_.empty()) {
      root_.name = name;
      open_.push_back(&root_);
      return;
    }
    if (open_.size() >= kMaxDepth) return refuse("nesting deeper than " + std::to_string(kMaxDepth));
    auto& children = open_.back()->children;
    children.push_back(Element{std::string(name), {}, {}});
    // Pointers to the open elements stay valid: only the innermost one's children grow.
    open_.push_back(&children.back());
  }

  // Runs a callback's work; an exception must not cross expat's C frames, so it is kept and the
  // parse stopped.
  template <typename Work>
  void guarded(Work work) {
    if (failure_ || !refused_.empty()) return;
    try {
      work(*this);
    } catch (...) {
      failure_ = std::current_exception();
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  void refuse(std::string what) {
    refused_ = std::move(what);
    XML_StopParser(parser_, XML_FALSE);
  }

  XML_Parser parser_;
  Element root_;
  std::vector<Element*> open_;  // from the root to the element being read
  std::exception_ptr failure_;
  std::string refused_;
};

}  // namespace

const Element* Element::child(std::string_view wanted) const {
  auto found = std::find_if(children.begin(), children.end(), [&](const Element& e) { return e.name == wanted; });
  return found == children.end() ? nullptr : &*found;
}

std::string Element::text_of(std::string_view wanted) const {
  const auto* found = child(wanted);
  return found ? found->text : std::string();
}

std::vector<const Element*> Element::all(std::string_view wanted) const {
  std::vector<const Element*> found;
  for (const auto& e : children)
    if (e.name == wanted) found.push_back(&e);
  return found;
}

Element parse(std::string_view xml) {
  // S3 may send spaces ahead of a slow answer (CompleteMultipartUpload) to keep the connection
  // alive; they come before the XML declaration, where XML allows nothing.
  while (!xml.empty() && (xml.front() == ' ' || xml.front() == '\t' || xml.front() == '\r' || xml.front() == '\n'))
    xml.remove_prefix(1);

  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator));
  if (!parser) throw std::bad_alloc();
  Builder builder(parser.get());
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), Builder::on_start, Builder::on_end);
  XML_SetCharacterDataHandler(parser.get(), Builder::on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), Builder::on_doctype);

  do {
    const auto piece = std::min<std::size_t>(xml.size(), INT_MAX);
    const bool last = piece == xml.size();
    const auto status = XML_Parse(parser.get(), xml.data(), static_cast<int>(piece), last ? XML_TRUE : XML_FALSE);
    xml.remove_prefix(piece);
    if (status != XML_STATUS_OK) {
      builder.rethrow();
      throw Malformed("S3 XML: " + std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                      std::to_string(XML_GetCurrentColumnNumber(parser.get())));
    }
  } while (!xml.empty());
  return builder.take_root();
}

std::optional<Element> parse_if_xml(std::string_view xml) {
  try {
    return parse(xml);
  } catch (const Malformed&) {
    return std::nullopt;
  }
}

std::string escape(std::string_view text) {
  return redar::text::escape_markup(text);
}

}  // namespace redar::content::s3_xml
