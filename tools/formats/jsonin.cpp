/*
 * Reads a parsed JSON document by wrapping a pointer to one value together with its dotted path
 * from the root, so every accessor that finds the wrong shape throws an InputError naming the
 * exact place. Navigation through at() builds the child's path ("a.b", "a[2]") and returns a new
 * wrapper over the same parsed document, which must outlive every wrapper because only a pointer
 * is kept. The typed readers check the JSON kind before converting, and the defaulted overloads
 * test has() before going through at(). parseJson turns the library's parse exceptions into
 * InputError, so callers handle a single exception type.
 */
#include "jsonin.h"

#include <cmath>
#include <limits>

namespace plia_formats {

void JsonIn::fail(const std::string& what) const {
  // At the root the path is empty and the message stands alone; otherwise it becomes "path: what".
  throw InputError(path_.empty() ? what : path_ + ": " + what);
}

void JsonIn::expectObject(std::initializer_list<const char*> allowed) const {
  if (!v_->is_object()) fail("expected an object");
  for (const auto& item : v_->items()) {
    bool known = false;
    // Each key is checked against the whole allowed list, so a name listed twice is harmless.
    for (const char* a : allowed) known = known || item.key() == a;
    if (known) continue;
    std::string list;
    // The list is built only once an unknown key is found; for allowed {"a", "b"} it reads "a, b".
    for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    // A temporary wrapper at the child's path makes the message name the key itself, and because
    // fail throws, only the first unknown key in iteration order is reported.
    JsonIn(item.value(), path_.empty() ? item.key() : path_ + "." + item.key())
        .fail("unknown field (allowed: " + list + ")");
  }
}

// A non-object gives false instead of throwing, so the defaulted readers below return their
// fallback for a non-object.
bool JsonIn::has(const char* key) const { return v_->is_object() && v_->contains(key); }

JsonIn JsonIn::at(const char* key) const {
  if (!v_->is_object()) fail("expected an object");
  const std::string path = path_.empty() ? key : path_ + "." + key;
  const auto it = v_->find(key);
  // A wrapper at the child's path produces "<path>.<key>: missing".
  if (it == v_->end()) JsonIn(*v_, path).fail("missing");
  return JsonIn(*it, path);
}

JsonIn JsonIn::at(std::size_t i) const {
  // size() throws "expected an array" first, so this check also enforces the array kind.
  if (i >= size()) fail("index " + std::to_string(i) + " out of range");
  // No dot goes before the index, so at the root the path is just "[3]".
  return JsonIn((*v_)[i], path_ + "[" + std::to_string(i) + "]");
}

std::size_t JsonIn::size() const {
  if (!v_->is_array()) fail("expected an array");
  return v_->size();
}

double JsonIn::number() const {
  if (!v_->is_number()) fail("expected a number");
  const double d = v_->get<double>();
  if (!std::isfinite(d)) fail("expected a finite number");
  return d;
}

long JsonIn::integer() const {
  // A number written with a fraction or exponent, such as 1.0, is stored as a float by the parser
  // and is refused here.
  if (!v_->is_number_integer()) fail("expected an integer");
  // The parser stores large non-negative integers as unsigned, and any above the largest long is
  // refused before conversion.
  if (v_->is_number_unsigned() &&
      v_->get<unsigned long long>() >
          static_cast<unsigned long long>(std::numeric_limits<long>::max()))
    fail("integer out of range");
  return v_->get<long>();
}

std::string JsonIn::string() const {
  if (!v_->is_string()) fail("expected a string");
  return v_->get<std::string>();
}

bool JsonIn::boolean() const {
  if (!v_->is_boolean()) fail("expected true or false");
  return v_->get<bool>();
}

double JsonIn::number(const char* key, double otherwise) const {
  // Only a missing field selects the fallback; a field that is present but has the wrong kind
  // still throws.
  return has(key) ? at(key).number() : otherwise;
}

long JsonIn::integer(const char* key, long otherwise) const {
  return has(key) ? at(key).integer() : otherwise;
}

bool JsonIn::boolean(const char* key, bool otherwise) const {
  return has(key) ? at(key).boolean() : otherwise;
}

std::size_t JsonIn::choice(const std::vector<const char*>& choices) const {
  // string() throws first when the value is not a string.
  const std::string s = string();
  std::size_t k = 0;
  std::string list;
  for (const char* c : choices) {
    // Returns the index of the first equal entry; the list is built only from earlier entries and
    // is used only when nothing matches.
    if (s == c) return k;
    ++k;
    list += (list.empty() ? "\"" : ", \"") + std::string(c) + "\"";
  }
  // With choices {"a", "b"} and the value "c", the message is: expected one of "a", "b", not "c".
  fail("expected one of " + list + ", not \"" + s + "\"");
}

nlohmann::json parseJson(const std::string& text, const std::string& name) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw InputError(name + ": invalid JSON at byte " + std::to_string(e.byte) + ": " + e.what());
  } catch (const nlohmann::json::out_of_range& e) {
    // The parser's one other refusal: a number beyond the range of a double ("1e999").
    throw InputError(name + ": invalid JSON: " + e.what());
  }
}

}  // namespace plia_formats
