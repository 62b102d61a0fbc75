// A small reader for XML documents such as modelDescription.xml: elements with their
// attributes and children. The prolog, comments, processing instructions, CDATA and text
// between elements are passed over; character and the five predefined entity references
// in attribute values are decoded. Anything else malformed is an error.
#pragma once

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// One parsed element: its attribute values are already decoded, and its children keep document
// order. Text content is not kept.
struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<XmlElement> children;

  bool has(const std::string& attribute) const { return attributes.count(attribute) != 0; }
  // An absent attribute and an empty one both read as the empty string; has() tells them apart.
  std::string attribute(const std::string& attribute) const {
    const auto found = attributes.find(attribute);
    return found == attributes.end() ? std::string() : found->second;
  }
  // The children of the given name, in document order.
  std::vector<const XmlElement*> all(const std::string& childName) const {
    std::vector<const XmlElement*> found;
    for (const XmlElement& c : children)
      if (c.name == childName) found.push_back(&c);
    return found;
  }
  // The first child of the given name, or nullptr.
  const XmlElement* child(const std::string& childName) const {
    for (const XmlElement& c : children)
      if (c.name == childName) return &c;
    return nullptr;
  }
};

class XmlReader {
 public:
  // Parses text into *root; false with a reason in *error when it is not well formed.
  static bool Parse(const std::string& text, XmlElement* root, std::string* error) {
    XmlReader reader(text);
    const bool ok = reader.document(root);
    // The offset is where reading stopped when the first fault was met; only the first reason
    // given to fail() is reported.
    if (!ok && error) *error = reader.error_ + " at offset " + std::to_string(reader.at_);
    return ok;
  }
  // Reads the file at path and parses it; false with a reason in *error when it cannot be
  // read or is not well formed.
  static bool ParseFile(const std::string& path, XmlElement* root, std::string* error) {
    // Binary mode passes the bytes through unchanged, so a byte order mark and \r\n line ends
    // reach Parse, which handles both itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      if (error) *error = "cannot read " + path;
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str(), root, error);
  }

 private:
  // Holds a reference to text, so text must outlive the reader; Parse keeps both inside one call.
  explicit XmlReader(const std::string& text) : text_(text) {}

  // Keeps only the first reason, so later failures met while unwinding the recursion do not
  // replace the precise one.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  // compare limits the length at the end of text, so a prefix cut short by the end never matches.
  bool startsWith(const char* s) const { return text_.compare(at_, strlen(s), s) == 0; }
  void skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // Passes over everything up to and including end.
  bool skipPast(const char* end) {
    const size_t found = text_.find(end, at_);
    if (found == std::string::npos) return fail(std::string("no closing ") + end);
    at_ = found + strlen(end);
    return true;
  }
  // Comments, processing instructions and a document type declaration.
  bool skipMarkup(bool* skipped) {
    *skipped = true;
    if (startsWith("<!--")) return skipPast("-->");
    if (startsWith("<?")) return skipPast("?>");
    if (startsWith("<!DOCTYPE")) return skipPast(">");
    *skipped = false;
    return true;
  }
  // Accepts only ASCII letters, digits and _ : - . so any other byte ends a name. The cast to
  // unsigned char keeps isalnum away from negative values.
  static bool nameChar(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
  }
  // Takes the longest run of name characters at at_; an empty run fails and leaves at_ where it
  // was.
  bool name(std::string* out) {
    const size_t start = at_;
    while (at_ < text_.size() && nameChar(text_[at_])) ++at_;
    if (at_ == start) return fail("a name expected");
    *out = text_.substr(start, at_ - start);
    return true;
  }
  // Copies the value and replaces each &...; reference by one character. A literal '<' is refused.
  // Example: a&lt;b&#x41; becomes a<bA, since #x41 is read in base 16 as 65.
  bool decode(const std::string& raw, std::string* out) {
    out->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '<') return fail("'<' in an attribute value");
      if (raw[i] != '&') {
        *out += raw[i];
        continue;
      }
      const size_t semicolon = raw.find(';', i);
      if (semicolon == std::string::npos) return fail("an unterminated reference");
      const std::string ref = raw.substr(i + 1, semicolon - i - 1);
      static const std::map<std::string, char> named = {
          {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
      if (named.count(ref)) {
        *out += named.at(ref);
      } else if (ref.size() > 1 && ref[0] == '#') {
        const bool hex = ref[1] == 'x';
        const long code = strtol(ref.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
        // Only codes 1 to 127 pass, so each result fits one char; &#x; parses as 0 and is refused
        // here.
        if (code <= 0 || code > 127) return fail("a character reference outside ASCII");
        *out += static_cast<char>(code);
      } else {
        return fail("an unknown reference &" + ref + ";");
      }
      // Resumes at the ';', and the loop's ++i then moves past it.
      i = semicolon;
    }
    return true;
  }
  // Parses one element from its '<': the name, then attributes up to '/>' (no content) or '>',
  // then content up to the matching end tag, recursing into child elements. at_ is left just past
  // the element.
  bool element(XmlElement* e) {
    if (!startsWith("<")) return fail("'<' expected");
    ++at_;
    if (!name(&e->name)) return false;
    for (;;) {
      skipSpace();
      if (startsWith("/>")) {
        at_ += 2;
        return true;
      }
      if (startsWith(">")) {
        ++at_;
        break;
      }
      std::string key, raw, value;
      if (!name(&key)) return false;
      skipSpace();
      if (!startsWith("=")) return fail("'=' expected after " + key);
      ++at_;
      skipSpace();
      // At the end of the text the quote reads as '\0', so the check fails instead of reading past
      // the text.
      const char quote = at_ < text_.size() ? text_[at_] : '\0';
      if (quote != '"' && quote != '\'') return fail("a quoted value expected for " + key);
      // The value ends at the next quote of the same kind, so the other kind may appear inside it.
      const size_t end = text_.find(quote, at_ + 1);
      if (end == std::string::npos) return fail("an unterminated value of " + key);
      raw = text_.substr(at_ + 1, end - at_ - 1);
      at_ = end + 1;
      if (!decode(raw, &value)) return false;
      // emplace keeps the first value and reports false for a key already present, which is
      // treated as an error.
      if (!e->attributes.emplace(key, value).second) return fail("a repeated attribute " + key);
    }
    for (;;) {  // content up to the end tag
      if (at_ >= text_.size()) return fail("no end tag of " + e->name);
      if (startsWith("</")) {
        at_ += 2;
        std::string closing;
        if (!name(&closing)) return false;
        // End tags must match exactly: <a></b> fails with "</b> closes <a>".
        if (closing != e->name) return fail("</" + closing + "> closes <" + e->name + ">");
        skipSpace();
        if (!startsWith(">")) return fail("'>' expected");
        ++at_;
        return true;
      }
      bool skipped = false;
      if (!skipMarkup(&skipped)) return false;
      if (skipped) continue;
      if (startsWith("<![CDATA[")) {
        if (!skipPast("]]>")) return false;
      } else if (startsWith("<")) {
        // The child is appended before it is parsed, so after a failure root still holds the
        // partly read child.
        e->children.emplace_back();
        if (!element(&e->children.back())) return false;
      } else {
        // Text between elements is dropped by jumping to the next '<'. With no '<' left, at_ goes
        // to the end and the next pass reports the missing end tag.
        const size_t next = text_.find('<', at_);
        at_ = next == std::string::npos ? text_.size() : next;
      }
    }
  }
  bool document(XmlElement* root) {
    // A UTF-8 byte order mark is passed over, but only at the very start.
    if (startsWith("\xEF\xBB\xBF")) at_ += 3;
    // The prolog may hold whitespace, the XML declaration, comments and a DOCTYPE in any order;
    // the first thing that is not markup must be the root element.
    for (;;) {
      skipSpace();
      bool skipped = false;
      if (!skipMarkup(&skipped)) return false;
      if (!skipped) break;
    }
    if (!element(root)) return false;
    // After the root, only whitespace, comments and processing instructions may follow; a second
    // element or stray text is an error.
    for (;;) {
      skipSpace();
      if (at_ == text_.size()) return true;
      bool skipped = false;
      if (!skipMarkup(&skipped)) return false;
      if (!skipped) return fail("content after the root element");
    }
  }

  const std::string& text_;
  // The read position; every advance is checked against the text first, so it never passes
  // text_.size().
  size_t at_ = 0;
  std::string error_;
};
