// The content security policy of a served document: every nonce placeholder in the document gets a fresh
// nonce, and the nonces and the module's hashes join the configured policy.
#include <algorithm>

#include "redar/runtime/content.hpp"
#include "redar/runtime/secure_random.hpp"
#include "text.hpp"

namespace redar::rt {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Finds the first directive of that name or appends an empty one. The reference is good only until
// the next push_back on the policy, which may move the elements.
Directive& directiveNamed(std::vector<Directive>& policy, std::string_view name) {
  for (auto& directive : policy) {
    if (directive.name == name) return directive;
  }
  policy.push_back(Directive{std::string(name), {}});
  return policy.back();
}

void addSource(Directive& directive, const std::string& source) {
  directive.sources.push_back(source);
}

// Replaces every occurrence of the placeholder with its own nonce; returns the nonces in text order.
std::vector<std::string> fillNonces(std::string& text, std::string_view placeholder) {
  std::vector<std::string> nonces;
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    std::string nonce = std::to_string(secureRandom64());
    text.replace(at, placeholder.size(), nonce);
    // The search resumes behind the inserted nonce, so inserted text is not scanned again.
    at += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

void extendDirective(std::vector<Directive>& policy, std::string_view name, const std::vector<std::string>& nonces,
                     std::span<const std::string_view> hashes) {
  // With nothing to add, no directive is created. An empty new script-src would replace the
  // default-src fallback and block all scripts.
  if (nonces.empty() && hashes.empty()) return;
  Directive& directive = directiveNamed(policy, name);
  // A newly created directive no longer falls back to default-src, so the document's own origin
  // has to be listed here.
  if (std::find(directive.sources.begin(), directive.sources.end(), "'self'") == directive.sources.end()) {
    addSource(directive, "'self'");
  }
  for (const auto& nonce : nonces) addSource(directive, "'nonce-" + nonce + "'");
  // Hashes are added unchanged and must already carry their quotes, unlike the nonces above.
  for (const auto& hash : hashes) addSource(directive, std::string(hash));
}

}  // namespace

ExtendedDocument extendPolicy(std::string_view configuredPolicy, std::string_view document,
                              std::span<const std::string_view> scriptHashes) {
  std::vector<Directive> policy;
  std::string_view rest = configuredPolicy;
  while (!rest.empty()) {
    const auto semicolon = rest.find(';');
    std::string_view part = text::trim(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    if (part.empty()) continue;
    Directive directive;
    std::size_t at = 0;
    while (at < part.size()) {
      // Without a further blank, end is the size of the part, so the next start lies past it and
      // the loop ends.
      const auto end = std::min(part.find_first_of(" \t", at), part.size());
      // Two blanks in a row give an empty word, which is skipped. As the part is trimmed and not
      // empty, its first word is always found and becomes the name.
      if (end > at) {
        std::string word(part.substr(at, end - at));
        if (directive.name.empty()) {
          directive.name = std::move(word);
        } else {
          directive.sources.push_back(std::move(word));
        }
      }
      at = end + 1;
    }
    // Repeated names stay separate; directiveNamed then extends the first, which is the one
    // browsers apply.
    policy.push_back(std::move(directive));
  }

  ExtendedDocument out{std::string(document), {}};
  // fillNonces edits out.text in place, so the text that is returned and the policy carry the same
  // nonces. With "default-src 'self'", one script placeholder, nonce 42 and no hashes, the result
  // is "default-src 'self'; script-src 'self' 'nonce-42'".
  extendDirective(policy, "script-src", fillNonces(out.text, kScriptNoncePlaceholder), scriptHashes);
  extendDirective(policy, "style-src", fillNonces(out.text, kStyleNoncePlaceholder), {});

  for (const auto& directive : policy) {
    if (!out.policy.empty()) out.policy += "; ";
    out.policy += directive.name;
    for (const auto& source : directive.sources) out.policy += " " + source;
  }
  return out;
}

}  // namespace redar::rt
